# Unit tests of the desktop services' logic (src/services).
velvix_test(services_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_record_test.cpp
  LIBS velvix_services)
velvix_test(services_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_display_test.cpp ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
  LIBS velvix_services)
