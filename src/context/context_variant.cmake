# orvane_add_context_variant(<name> ORIGIN <origin> ENDPOINT <url> PUBKEY <base64>
#                            [TRUSTED_CERT <pem file>] [INSTALLER <command line>])
#
# Builds the object library orvane_context_values_<name>: one build variant's
# built-in values, the content-security policy generated from them and the page
# store generated from dist/ (the start page carries the built-in origin, so
# the pages and their script hashes differ per variant). An executable links
# orvane_context and exactly one such library.

set(ORVANE_CONTEXT_VARIANT_DIR ${CMAKE_CURRENT_LIST_DIR})

function(orvane_add_context_variant name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ORIGIN;ENDPOINT;PUBKEY;TRUSTED_CERT;INSTALLER" "")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_ORIGIN OR NOT arg_ENDPOINT OR NOT arg_PUBKEY)
    message(FATAL_ERROR "orvane_add_context_variant(${name}): ORIGIN, ENDPOINT and PUBKEY are required")
  endif()
  # The values go into C++ string literals and the page's script.
  if(NOT arg_ORIGIN MATCHES "^https?://[A-Za-z0-9.:\\[\\-]+\\]?(:[0-9]+)?$")
    message(FATAL_ERROR "orvane_add_context_variant(${name}): ORIGIN is not an http(s) origin: ${arg_ORIGIN}")
  endif()
  if(NOT arg_ENDPOINT MATCHES "^https?://[^\"\\\\ ]+$")
    message(FATAL_ERROR "orvane_add_context_variant(${name}): ENDPOINT is not an http(s) URL: ${arg_ENDPOINT}")
  endif()
  if(NOT arg_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "orvane_add_context_variant(${name}): PUBKEY is not Base64")
  endif()

  if(arg_TRUSTED_CERT MATCHES "[\"\\\n]")
    message(FATAL_ERROR "orvane_add_context_variant(${name}): TRUSTED_CERT is not a plain path")
  endif()
  # The installer command line, default ORVANE_INSTALLER_COMMAND, goes into a
  # C++ string literal.
  if(NOT DEFINED arg_INSTALLER)
    set(arg_INSTALLER "${ORVANE_INSTALLER_COMMAND}")
  endif()
  string(STRIP "${arg_INSTALLER}" installer)
  if(installer STREQUAL "")
    message(FATAL_ERROR "orvane_add_context_variant(${name}): the installer command line is empty")
  endif()
  string(REPLACE "\\" "\\\\" installer "${installer}")
  string(REPLACE "\"" "\\\"" installer "${installer}")
  string(REPLACE "\n" " " installer "${installer}")
  set(ORVANE_VARIANT_INSTALLER "${installer}")

  set(ORVANE_VARIANT_NAME ${name})
  set(ORVANE_VARIANT_TRUSTED_CERT "${arg_TRUSTED_CERT}")
  set(ORVANE_VARIANT_ORIGIN ${arg_ORIGIN})
  set(ORVANE_VARIANT_ENDPOINT ${arg_ENDPOINT})
  set(ORVANE_VARIANT_PUBKEY ${arg_PUBKEY})
  set(ORVANE_VARIANT_CSP
      "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: ${ORVANE_IPC_ORIGIN} ${arg_ORIGIN}")

  set(out ${CMAKE_BINARY_DIR}/generated/context_values_${name})
  configure_file(${PROJECT_SOURCE_DIR}/config/context_values.cpp.in ${out}/builtin_values.cpp @ONLY)

  set(dist ${PROJECT_SOURCE_DIR}/dist)
  add_custom_command(
    OUTPUT ${out}/embedded_pages.cpp
    COMMAND orvane_page_store_gen ${out}/embedded_pages.cpp ${arg_ORIGIN}
            /index.html=${dist}/index.html /update-pill.html=${dist}/update-pill.html
    DEPENDS orvane_page_store_gen ${dist}/index.html ${dist}/update-pill.html
    COMMENT "Generating the page store of context variant ${name}"
    VERBATIM)

  add_library(orvane_context_values_${name} OBJECT ${out}/builtin_values.cpp ${out}/embedded_pages.cpp)
  target_link_libraries(orvane_context_values_${name} PUBLIC orvane_context)
endfunction()
