# cmake -DGST_INSPECT=... -DREGISTRY=... -P make_gst_registry.cmake
# Builds GStreamer's plugin registry at REGISTRY once, so that the engine in
# a test finds it ready instead of scanning every plugin on its first media
# check (seconds on a loaded machine).
file(REMOVE "${REGISTRY}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env GST_REGISTRY=${REGISTRY} GST_REGISTRY_UPDATE=yes ${GST_INSPECT} coreelements
  RESULT_VARIABLE status
  OUTPUT_QUIET
  ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT EXISTS "${REGISTRY}")
  message(FATAL_ERROR "cannot build the GStreamer registry ${REGISTRY} (${GST_INSPECT}: ${status}): ${errors}")
endif()
