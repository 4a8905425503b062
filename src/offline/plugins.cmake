# The offline plugin: the built-in page for a workspace that cannot be reached (src/offline).
include(${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake)
add_library(velvix_offline STATIC ${CMAKE_CURRENT_LIST_DIR}/offline_page.cpp)
target_link_libraries(velvix_offline PUBLIC fw_core PRIVATE support_url support_utf8)
velvix_embed_text(velvix_offline velvix::offline page_html ${CMAKE_CURRENT_LIST_DIR}/offline.html)
target_sources(velvix_program PRIVATE ${CMAKE_CURRENT_LIST_DIR}/offline_plugin.cpp)
target_link_libraries(velvix_program PUBLIC velvix_offline)
