# Unit tests of the updater's logic.
pkg_check_modules(UPDATE_TEST_SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(UPDATE_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)

# A throw-away minisign key pair (no password) made once per build folder with Debian's minisign;
# test installers are signed with it. VELVIX_TEST_UPDATER_PUBKEY is its public-key file in
# Base64, the form a test build of the program compiles in. The release key is never involved.
set(VELVIX_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-keys CACHE INTERNAL "Throw-away updater signing key")
if(NOT EXISTS ${VELVIX_TEST_KEY_DIR}/velvix-test.key)
  find_program(MINISIGN_TOOL minisign REQUIRED)
  file(MAKE_DIRECTORY ${VELVIX_TEST_KEY_DIR})
  execute_process(
    COMMAND ${MINISIGN_TOOL} -G -W -p velvix-test.pub -s velvix-test.key
    WORKING_DIRECTORY ${VELVIX_TEST_KEY_DIR}
    RESULT_VARIABLE minisign_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT minisign_rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the test key pair")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${VELVIX_TEST_KEY_DIR}/velvix-test.pub
  OUTPUT_VARIABLE test_pubkey OUTPUT_STRIP_TRAILING_WHITESPACE)
set(VELVIX_TEST_UPDATER_PUBKEY "${test_pubkey}" CACHE INTERNAL "Base64 of the throw-away public-key file")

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
