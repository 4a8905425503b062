# Unit tests of the updater's logic.
pkg_check_modules(UPDATE_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)

velvix_test(update_logic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
  LIBS velvix_update support_base64 PkgConfig::UPDATE_TEST_SODIUM Threads::Threads)
