# The persistence plugins (window state, key-value store) over their pure logic.
target_sources(velvix_program PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/window_state_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store_plugin.cpp)
target_link_libraries(velvix_program PUBLIC velvix_persistence)
