# The updater's logic: settings, manifest and check, download with verification, installation
# and the start-up check. No GUI and no framework: the plugin wires these into page commands.
find_package(nlohmann_json 3.11 REQUIRED)

add_library(velvix_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp
  ${CMAKE_CURRENT_LIST_DIR}/download.cpp)
target_link_libraries(velvix_update
  PUBLIC support_common support_http support_url support_semver support_rfc3339 nlohmann_json::nlohmann_json
  PRIVATE support_json_args support_minisign)
