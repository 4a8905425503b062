# The web engine's duties the program decides on: pages brought back when their web process ends,
# the user's answers to pages' permission requests, and where downloads go (src/web).
add_library(velvix_web_logic STATIC ${CMAKE_CURRENT_LIST_DIR}/permission_memory.cpp)
target_link_libraries(velvix_web_logic PUBLIC fw_core PRIVATE support_json_args)
target_sources(velvix_program PRIVATE ${CMAKE_CURRENT_LIST_DIR}/page_recovery.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/site_permissions.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp)
target_link_libraries(velvix_program PUBLIC velvix_web_logic velvix_offline support_fs)
