# The web engine's duties the program decides on: the remembered permission answers (pure), and
# the page-recovery, site-permissions and downloads plugins in the program on the headless backend.
velvix_test(permission_memory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/permission_memory_test.cpp
  LIBS velvix_web_logic)
velvix_test(web_plugins_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_recovery_test.cpp ${CMAKE_CURRENT_LIST_DIR}/site_permissions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/downloads_test.cpp
  LIBS velvix_program fw_headless)
