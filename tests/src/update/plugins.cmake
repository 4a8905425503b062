# The updater plugin in the program, on the headless backend (test installers are signed with
# libsodium, as in the logic's tests).
pkg_check_modules(UPDATE_PLUGIN_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
velvix_test(update_plugin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_plugin_test.cpp
  LIBS velvix_program fw_headless support_base64 PkgConfig::UPDATE_PLUGIN_TEST_SODIUM)
