# The permission manifests, the capabilities and the grant check: library
# orvane_grants. The declarations in capabilities/ are turned into constant
# tables at build time by orvane_acl_gen; the grant table is resolved from them
# at start-up, where the built-in origin is known.

set(ORVANE_ACL_DIR ${PROJECT_SOURCE_DIR}/capabilities)
set(ORVANE_ACL_MANIFESTS
  ${ORVANE_ACL_DIR}/app-manifest.json
  ${ORVANE_ACL_DIR}/platform/manifests.json)
# In the order they are enabled: a command's grants follow this order.
set(ORVANE_ACL_CAPABILITIES
  ${ORVANE_ACL_DIR}/default.json
  ${ORVANE_ACL_DIR}/remote.json
  ${ORVANE_ACL_DIR}/update-pill.json)

add_executable(orvane_acl_gen ${PROJECT_SOURCE_DIR}/tools/acl/acl_gen.cpp)
target_link_libraries(orvane_acl_gen PRIVATE nlohmann_json::nlohmann_json)

set(ORVANE_ACL_DATA ${PROJECT_BINARY_DIR}/generated/context/acl_data.cpp)
set(ORVANE_ACL_ARGS --output ${ORVANE_ACL_DATA}
  --manifest ${ORVANE_ACL_DIR}/app-manifest.json
  --manifests ${ORVANE_ACL_DIR}/platform/manifests.json)
foreach(capability ${ORVANE_ACL_CAPABILITIES})
  list(APPEND ORVANE_ACL_ARGS --capability ${capability})
endforeach()
add_custom_command(
  OUTPUT ${ORVANE_ACL_DATA}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated/context
  COMMAND orvane_acl_gen ${ORVANE_ACL_ARGS}
  DEPENDS orvane_acl_gen ${ORVANE_ACL_MANIFESTS} ${ORVANE_ACL_CAPABILITIES}
  COMMENT "Compiling the permission manifests and capabilities"
  VERBATIM)

add_library(orvane_grants STATIC
  ${CMAKE_CURRENT_LIST_DIR}/capability.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grant_authorizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grant_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grant_label_pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grant_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grant_url_pattern.cpp
  ${CMAKE_CURRENT_LIST_DIR}/permission_manifest.cpp
  ${ORVANE_ACL_DATA})
target_include_directories(orvane_grants PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(orvane_grants PUBLIC orvane_url nlohmann_json::nlohmann_json)
