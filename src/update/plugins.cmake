# The updater plugin (page commands and the update check at start) over the updater's logic.
target_sources(velvix_program PRIVATE ${CMAKE_CURRENT_LIST_DIR}/updater_plugin.cpp)
target_link_libraries(velvix_program PUBLIC velvix_update PRIVATE support_bundle)
