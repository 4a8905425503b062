# The updater's logic: settings, manifest and check, download with verification, installation
# and the start-up check. No GUI and no framework: the plugin wires these into page commands.
find_package(nlohmann_json 3.11 REQUIRED)

# What a build with tests updates from: a throw-away minisign key pair (no password) and a
# throw-away certificate authority with a certificate for "localhost", made once per build folder.
# The tests sign installers with the key and serve them over HTTPS with that certificate on
# VELVIX_TEST_UPDATE_PORT; the program of such a build trusts them (src/CMakeLists.txt), never
# the release server. VELVIX_TEST_UPDATER_PUBKEY is the public-key file in Base64.
if(VELVIX_TESTS)
  set(VELVIX_TEST_UPDATE_PORT 3443 CACHE INTERNAL "Port of the tests' update server on localhost")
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
  # The release key's file names its key id after "public key: "; Debian's minisign leaves out
  # the colon. The comment is not signed: give the test key the release key's exact shape.
  file(READ ${VELVIX_TEST_KEY_DIR}/velvix-test.pub test_pubkey_file)
  if(test_pubkey_file MATCHES "^untrusted comment: minisign public key ([0-9A-F]+\n)")
    string(REPLACE "public key ${CMAKE_MATCH_1}" "public key: ${CMAKE_MATCH_1}" test_pubkey_file "${test_pubkey_file}")
    file(WRITE ${VELVIX_TEST_KEY_DIR}/velvix-test.pub "${test_pubkey_file}")
  endif()
  execute_process(COMMAND base64 -w0 ${VELVIX_TEST_KEY_DIR}/velvix-test.pub
    OUTPUT_VARIABLE test_pubkey OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(VELVIX_TEST_UPDATER_PUBKEY "${test_pubkey}" CACHE INTERNAL "Base64 of the throw-away public-key file")

  set(VELVIX_TEST_CA_DIR ${CMAKE_BINARY_DIR}/test-ca CACHE INTERNAL "Throw-away CA of the tests' update server")
  if(NOT EXISTS ${VELVIX_TEST_CA_DIR}/server.pem)
    find_program(OPENSSL_TOOL openssl REQUIRED)
    file(MAKE_DIRECTORY ${VELVIX_TEST_CA_DIR})
    file(WRITE ${VELVIX_TEST_CA_DIR}/server.ext
         "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
         "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    set(new_ec_key -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    execute_process(
      COMMAND ${OPENSSL_TOOL} req -x509 ${new_ec_key} -keyout ca.key -out ca.pem -days 3650 -subj "/CN=Velvix Test CA"
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${VELVIX_TEST_CA_DIR} OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${OPENSSL_TOOL} req ${new_ec_key} -keyout server.key -out server.csr -subj "/CN=localhost"
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${VELVIX_TEST_CA_DIR} OUTPUT_QUIET ERROR_QUIET)
    execute_process(
      COMMAND ${OPENSSL_TOOL} x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial
              -out server.pem.part -days 3650 -extfile server.ext
      COMMAND_ERROR_IS_FATAL ANY WORKING_DIRECTORY ${VELVIX_TEST_CA_DIR} OUTPUT_QUIET ERROR_QUIET)
    file(RENAME ${VELVIX_TEST_CA_DIR}/server.pem.part ${VELVIX_TEST_CA_DIR}/server.pem)
  endif()
endif()

# Build settings of the updater (the manifest URL and the public key are the program's, in
# src/CMakeLists.txt). An empty CA file means the system's trust store, or in a build with tests
# the tests' CA.
set(VELVIX_UPDATER_CA_FILE "" CACHE STRING
    "CA bundle (PEM) the updater trusts instead of the system's trust store; empty = the system's (with tests: the tests' CA)")
set(VELVIX_PRIVILEGED_INSTALLER "/usr/bin/pkexec" CACHE STRING
    "Absolute path of the program that runs dpkg with the user's consent")
set(VELVIX_UPDATER_STALL_MS 30000 CACHE STRING
    "Milliseconds an update transfer may wait for a response head, or bring fewer than 1024 bytes, before it ends")
if(NOT VELVIX_UPDATER_STALL_MS MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "VELVIX_UPDATER_STALL_MS must be a positive whole number of milliseconds")
endif()
# The release preset takes the release time from the changelog, as the package takes its date.
set(VELVIX_UPDATER_RELEASE_TIME "" CACHE STRING
    "This build's release time, seconds since the epoch, or `changelog` (the newest entry of packaging/changelog): the start-up check installs no update signed before it; empty or 0 = no floor")
if(VELVIX_UPDATER_RELEASE_TIME STREQUAL "changelog")
  find_program(DPKG_PARSECHANGELOG_TOOL dpkg-parsechangelog REQUIRED)
  execute_process(
    COMMAND ${DPKG_PARSECHANGELOG_TOOL} -l ${PROJECT_SOURCE_DIR}/packaging/changelog -S Timestamp
    OUTPUT_VARIABLE VELVIX_UPDATER_RELEASE_TIME_SECONDS OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
elseif(VELVIX_UPDATER_RELEASE_TIME STREQUAL "")
  set(VELVIX_UPDATER_RELEASE_TIME_SECONDS 0)
else()
  set(VELVIX_UPDATER_RELEASE_TIME_SECONDS ${VELVIX_UPDATER_RELEASE_TIME})
endif()
string(LENGTH "${VELVIX_UPDATER_RELEASE_TIME_SECONDS}" release_time_digits)
if(NOT VELVIX_UPDATER_RELEASE_TIME_SECONDS MATCHES "^(0|[1-9][0-9]*)$" OR release_time_digits GREATER 18)
  message(FATAL_ERROR "VELVIX_UPDATER_RELEASE_TIME must be empty, `changelog` or whole seconds since the epoch")
endif()
if(NOT IS_ABSOLUTE "${VELVIX_PRIVILEGED_INSTALLER}")
  message(FATAL_ERROR "VELVIX_PRIVILEGED_INSTALLER must be an absolute path (it is never looked up on PATH)")
endif()
# The value compiled in (a variable of this folder; the cache keeps what was asked for).
if(VELVIX_UPDATER_CA_FILE STREQUAL "" AND VELVIX_TESTS)
  set(VELVIX_UPDATER_CA_FILE ${VELVIX_TEST_CA_DIR}/ca.pem)
endif()
# A build with tests, left at the default, runs the tests' stand-in instead of pkexec: it records
# the call and plays dpkg, with no privileges (tests/e2e/update/fake_pkexec.py).
if(VELVIX_PRIVILEGED_INSTALLER STREQUAL "/usr/bin/pkexec" AND VELVIX_TESTS)
  set(VELVIX_PRIVILEGED_INSTALLER ${PROJECT_SOURCE_DIR}/tests/e2e/update/fake_pkexec.py)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_build_settings.hpp.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/src/update/update_build_settings.hpp @ONLY)

add_library(velvix_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bytes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/install.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_check.cpp)
target_include_directories(velvix_update PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(velvix_update
  PUBLIC support_common support_fs support_http support_url support_semver support_rfc3339 nlohmann_json::nlohmann_json
  PRIVATE support_json_args support_minisign support_utf8 support_zip)

if(VELVIX_BENCH)
  include(${PROJECT_SOURCE_DIR}/bench/update/bench.cmake)
endif()
