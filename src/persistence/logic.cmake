# Persistence: window state and the page's key-value store (logic and files, no GUI; the auto-save
# waits are the framework's timers).
find_package(nlohmann_json 3.11 REQUIRED)

add_library(velvix_persistence STATIC
  ${CMAKE_CURRENT_LIST_DIR}/window_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp)
target_link_libraries(velvix_persistence
  PUBLIC fw_core support_common support_json_args support_fs nlohmann_json::nlohmann_json)

if(VELVIX_BENCH)
  include(${PROJECT_SOURCE_DIR}/bench/persistence/bench.cmake)
endif()
