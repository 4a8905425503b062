# The persistence plugins in the assembled program on the headless backend.
velvix_test(persistence_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_state_plugin_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/store_plugin_test.cpp
  LIBS velvix_program fw_headless)
