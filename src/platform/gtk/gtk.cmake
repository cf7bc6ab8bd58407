# The desktop backend: GTK 3 + WebKitGTK 4.1.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)

pkg_check_modules(ACCESSIBILITY_BRIDGE REQUIRED IMPORTED_TARGET atspi-2 dbus-1 x11)

add_library(orvane_platform_gtk STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accessibility_session_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_bridge_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_app_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_shell_backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_tray.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gtk_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_page_scheme.cpp
  ${CMAKE_CURRENT_LIST_DIR}/navigation_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rendering_path.cpp
  ${CMAKE_CURRENT_LIST_DIR}/top_level_authentication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/top_level_response.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trusted_certificate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_view_cookies.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_view_handlers.cpp
)
target_link_libraries(orvane_platform_gtk PUBLIC orvane_platform PkgConfig::GTK3 PkgConfig::WEBKIT)
target_link_libraries(orvane_platform_gtk PRIVATE PkgConfig::APPINDICATOR PkgConfig::ACCESSIBILITY_BRIDGE orvane_services)

# The web-process extension: it asks the UI process about each top-level
# navigation before its request is sent, and gives pages the command bridge.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
include(GNUInstallDirs)
add_library(orvane_navigation_extension MODULE
  ${CMAKE_CURRENT_LIST_DIR}/web_extension/navigation_extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_extension/command_bridge_extension.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_extension/requester_extension.cpp)
set_target_properties(orvane_navigation_extension PROPERTIES
  OUTPUT_NAME orvane-navigation
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/webkit-extensions
  CXX_VISIBILITY_PRESET hidden)
target_include_directories(orvane_navigation_extension PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvane_navigation_extension PRIVATE PkgConfig::WEBKIT_EXTENSION)
install(TARGETS orvane_navigation_extension LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/orvane-desktop/webkit-extensions)
add_dependencies(orvane_platform_gtk orvane_navigation_extension)
target_compile_definitions(orvane_platform_gtk PRIVATE
  ORVANE_BUILD_TREE="${PROJECT_BINARY_DIR}"
  ORVANE_WEB_EXTENSION_BUILD_DIR="${PROJECT_BINARY_DIR}/webkit-extensions"
  ORVANE_WEB_EXTENSION_INSTALL_DIR="${CMAKE_INSTALL_FULL_LIBDIR}/orvane-desktop/webkit-extensions")

include(${CMAKE_CURRENT_LIST_DIR}/services.cmake)
target_link_libraries(orvane_platform_gtk PUBLIC orvane_desktop_services)
