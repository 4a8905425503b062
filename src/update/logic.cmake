# The updater's logic: settings, manifest and check, download with verification, installation
# and the start-up check. No GUI and no framework: the plugin wires these into page commands.
find_package(nlohmann_json 3.11 REQUIRED)

# Build settings of the updater (the manifest URL and the public key are the program's).
set(VELVIX_UPDATER_CA_FILE "" CACHE STRING
    "CA bundle (PEM) the updater trusts instead of the system's trust store; empty = the system's")
set(VELVIX_PRIVILEGED_INSTALLER "/usr/bin/pkexec" CACHE STRING
    "Absolute path of the program that runs dpkg with the user's consent")
if(NOT IS_ABSOLUTE "${VELVIX_PRIVILEGED_INSTALLER}")
  message(FATAL_ERROR "VELVIX_PRIVILEGED_INSTALLER must be an absolute path (it is never looked up on PATH)")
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
  PRIVATE support_json_args support_minisign support_zip)

if(VELVIX_BENCH)
  include(${PROJECT_SOURCE_DIR}/bench/update/bench.cmake)
endif()
