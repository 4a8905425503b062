# Persistence: window state and the page's key-value store (pure logic and files, no GUI).
find_package(nlohmann_json 3.11 REQUIRED)

add_library(velvix_persistence STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp)
target_link_libraries(velvix_persistence
  PUBLIC support_common support_json_args support_fs nlohmann_json::nlohmann_json)

if(VELVIX_BENCH)
  include(${PROJECT_SOURCE_DIR}/bench/persistence/bench.cmake)
endif()
