# Desktop services for the page: notifications and launch at login (no GUI, no framework).
include(${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake)
find_package(nlohmann_json 3.11 REQUIRED)
pkg_check_modules(SERVICES_GIO REQUIRED IMPORTED_TARGET gio-2.0)

add_library(velvix_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/autostart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autostart_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notification_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/toast.cpp)
target_link_libraries(velvix_services
  PUBLIC support_common support_fs support_glib support_json_args support_rfc3339 nlohmann_json::nlohmann_json PkgConfig::SERVICES_GIO
  PRIVATE support_url)
velvix_embed_text(velvix_services velvix::services notification_script ${CMAKE_CURRENT_LIST_DIR}/notification_script.js)
