# The built-in page for a workspace that cannot be reached (src/offline): the program started with
# the demo port silent. Screenshots go to the test's output folder.
set(OFFLINE_TESTS
  test_built_in_page_then_the_dashboard_by_itself
  test_ctrl_r_on_the_built_in_page_tries_again_at_once)
velvix_e2e(test_offline Offline ${OFFLINE_TESTS})
foreach(test ${OFFLINE_TESTS})
  set_property(TEST e2e.test_offline.${test} APPEND PROPERTY ENVIRONMENT
    "VELVIX_E2E_OUT=${CMAKE_CURRENT_BINARY_DIR}/out/test_offline")
endforeach()
