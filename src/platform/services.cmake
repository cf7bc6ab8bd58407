# The platform services' backend-independent parts: the single-instance socket,
# the deep-link router, the window-geometry file.
add_library(orvane_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/services/atomic_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/configured_deep_link_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/download_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/file_window_geometry_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/launch_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/window_geometry_on_monitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/private_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/safe_file_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/single_instance_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/socket_instance_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/user_config_dir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/window_geometry_file.cpp
)
target_link_libraries(orvane_services PUBLIC orvane_platform)

# The services' test implementations (header-only fakes), linked only into tests.
add_library(orvane_services_testing INTERFACE)
target_link_libraries(orvane_services_testing INTERFACE orvane_services orvane_platform_testing)
