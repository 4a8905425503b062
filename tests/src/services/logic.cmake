# Unit tests of the desktop services' logic (src/services).
# The record read from raw argument text with the duplicate-member check: for the tests and the fuzz harness.
add_library(services_record_text STATIC ${CMAKE_CURRENT_LIST_DIR}/notification_record_text.cpp)
target_link_libraries(services_record_text PUBLIC velvix_services)
velvix_test(services_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_record_test.cpp
  LIBS services_record_text)
velvix_test(services_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_display_test.cpp ${CMAKE_CURRENT_LIST_DIR}/autostart_test.cpp
  LIBS velvix_services)
# Runs a private bus (dbus-run-session) and a python3-dbus stand-in for the notification server.
velvix_test(services_sender_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_sender_test.cpp
  LIBS velvix_services)
# The page script in JavaScriptCore, where the engine's development files are installed.
pkg_check_modules(SERVICES_TEST_JSC IMPORTED_TARGET javascriptcoregtk-4.1)
if(SERVICES_TEST_JSC_FOUND)
  velvix_test(services_script_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/notification_script_test.cpp
    LIBS velvix_services PkgConfig::SERVICES_TEST_JSC)
  # The engine is built without RTTI and releases shared pointers through this binary's copy of
  # libstdc++'s code, which the vptr check would misread.
  if(VELVIX_SANITIZE)
    target_compile_options(services_script_test PRIVATE -fno-sanitize=vptr)
  endif()
endif()
