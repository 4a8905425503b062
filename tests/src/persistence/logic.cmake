velvix_test(window_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_state_test.cpp
  LIBS velvix_persistence)

# The process the crash test kills while it saves.
add_executable(store_crash_writer ${CMAKE_CURRENT_LIST_DIR}/store_crash_writer.cpp)
target_link_libraries(store_crash_writer PRIVATE velvix_persistence)

velvix_test(store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_path_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_crash_test.cpp
  LIBS velvix_persistence fw_headless)
target_compile_definitions(store_test PRIVATE STORE_CRASH_WRITER="$<TARGET_FILE:store_crash_writer>")
add_dependencies(store_test store_crash_writer)
