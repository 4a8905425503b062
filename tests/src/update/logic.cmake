# Unit tests of the updater's logic.
pkg_check_modules(UPDATE_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATE_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# Test installers are signed with the build folder's throw-away key pair (VELVIX_TEST_KEY_DIR,
# made by src/update/logic.cmake).
velvix_test(update_logic_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/manifest_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/download_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/install_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/startup_check_test.cpp
  LIBS velvix_update support_http support_base64 PkgConfig::UPDATE_TEST_SODIUM PkgConfig::UPDATE_TEST_ARCHIVE
       Threads::Threads)
target_compile_definitions(update_logic_test PRIVATE VELVIX_TEST_KEY_DIR="${VELVIX_TEST_KEY_DIR}")

# The start-up check against a hostile HTTPS update server (hostile_server.py); a program of its
# own, since it measures its resident memory (see the sanitizer options in the source).
velvix_test(update_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_server_test.cpp
  LIBS velvix_update support_http support_base64 PkgConfig::UPDATE_TEST_SODIUM Threads::Threads)
