# The desktop services' plugins (notifications, launch at login) in the program library.
target_sources(velvix_program PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/autostart_plugin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_plugin.cpp)
target_link_libraries(velvix_program PUBLIC velvix_services)
