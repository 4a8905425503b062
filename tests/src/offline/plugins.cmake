# The offline plugin: its page and schedule (pure), and the plugin in the program on the headless
# backend.
velvix_test(offline_page_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_page_test.cpp
  LIBS velvix_offline)
velvix_test(offline_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/offline_plugin_test.cpp
  LIBS velvix_program fw_headless)
