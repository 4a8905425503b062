# The updater in the real program: a local HTTPS update server (tests/e2e/test_update.py) on the
# test build's update port, with the build folder's test CA, serving manifests and installers
# signed with the build folder's throw-away key (src/update/logic.cmake makes both). The program
# of a build with tests asks exactly that server (src/CMakeLists.txt).
add_executable(velvix-update-stub ${CMAKE_CURRENT_LIST_DIR}/update/stub.cpp)

set(UPDATE_TESTS
  test_no_content_is_up_to_date
  test_the_same_or_a_lower_version_is_up_to_date
  test_a_newer_program_replaces_this_one_and_starts_with_its_arguments
  test_a_missing_installer_is_reported_with_its_status
  test_a_signature_by_another_key_installs_nothing
  test_faults_of_the_server_are_one_line_each
  test_no_server_is_one_line_and_the_program_runs_on
  test_the_demo_workspace_answers_the_development_update_endpoint
  test_quitting_during_a_stalled_download_ends_with_status_zero_and_leaves_nothing
  test_a_debian_package_is_installed_through_the_privileged_installer_and_the_program_restarts
  test_a_refused_package_installation_changes_nothing_and_the_program_runs_on)
velvix_e2e(test_update Update ${UPDATE_TESTS})
foreach(test ${UPDATE_TESTS})
  set_property(TEST e2e.test_update.${test} APPEND PROPERTY ENVIRONMENT
    "VELVIX_UPDATE_STUB=$<TARGET_FILE:velvix-update-stub>"
    "VELVIX_TEST_CA_DIR=${VELVIX_TEST_CA_DIR}"
    "VELVIX_TEST_KEY_DIR=${VELVIX_TEST_KEY_DIR}"
    "VELVIX_TEST_UPDATE_PORT=${VELVIX_TEST_UPDATE_PORT}")
  set_property(TEST e2e.test_update.${test} APPEND PROPERTY RESOURCE_LOCK update_port)
endforeach()
