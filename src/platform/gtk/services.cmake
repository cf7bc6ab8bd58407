# The desktop implementations of the platform services.
include_guard(GLOBAL)
pkg_check_modules(ORVANE_SERVICES_DEPS REQUIRED IMPORTED_TARGET keybinder-3.0 gio-2.0 gtk+-3.0)

# The accelerators' keysym names serve the shortcut here and the menus above.
add_library(orvane_desktop_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accelerator_keysym.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/dbus_desktop_toast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/gio_external_opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/glib_known_folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/keybinder_accelerator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/keybinder_hotkey_registry.cpp
)
target_link_libraries(orvane_desktop_services PUBLIC orvane_services PRIVATE PkgConfig::ORVANE_SERVICES_DEPS)
