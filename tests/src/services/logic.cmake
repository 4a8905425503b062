# Unit tests of the desktop services' logic (src/services).
velvix_test(services_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_record_test.cpp
  LIBS velvix_services)
velvix_test(services_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_display_test.cpp ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
  LIBS velvix_services)
# Runs a private bus (dbus-run-session) and a python3-dbus stand-in for the notification server.
velvix_test(services_sender_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_sender_test.cpp
  LIBS velvix_services)
