# The desktop backend: GTK 3 + WebKitGTK 4.1.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

add_library(orvane_platform_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/command_bridge_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_page_scheme.cpp
)
target_link_libraries(orvane_platform_gtk PUBLIC orvane_platform PkgConfig::GTK3 PkgConfig::WEBKIT)

include(${CMAKE_CURRENT_LIST_DIR}/services.cmake)
target_link_libraries(orvane_platform_gtk PUBLIC orvane_desktop_services)
