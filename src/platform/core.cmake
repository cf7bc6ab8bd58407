# The shell core: windows by label, the command bridge and its page commands
# (the platform's own included), state, events, tasks, the main-thread queue.
# Backend-independent.
add_library(orvane_platform STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_event_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_shell.cpp
  ${CMAKE_CURRENT_LIST_DIR}/backend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/command_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_thread_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_command_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_page_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/desktop_toast.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/external_opener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/opener_click_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/opener_scope.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clean_child.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_restart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_stat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quit_signals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/start_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/task_runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp
)
target_include_directories(orvane_platform PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvane_platform PUBLIC orvane_codec orvane_shell_names nlohmann_json::nlohmann_json Threads::Threads)
target_link_libraries(orvane_platform PUBLIC orvane_url)

# The in-memory backend, linked only into tests: built only for them.
add_library(orvane_platform_testing STATIC EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_LIST_DIR}/testing/loop_thread_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/test_backend.cpp
)
target_link_libraries(orvane_platform_testing PUBLIC orvane_platform)

if(ORVANE_BUILD_DESKTOP)
  include(${CMAKE_CURRENT_LIST_DIR}/gtk/gtk.cmake)
endif()

# The platform services.
include(${CMAKE_CURRENT_LIST_DIR}/services.cmake)
