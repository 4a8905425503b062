# The desktop services' plugins in the program, on the headless backend. The notification tests
# start a private bus (dbus-run-session) with a python3-dbus stand-in for the notification server.
velvix_test(services_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_plugin_test.cpp ${CMAKE_CURRENT_LIST_DIR}/autostart_plugin_test.cpp
  LIBS velvix_program fw_headless)
