# Run by cpack before it packages: a package must name the real registration
# server, never a loopback or unspecified one (unless the build allows it explicitly).
if(NOT CPACK_VENUE_ALLOW_DEMO_SERVER)
  execute_process(COMMAND "${CPACK_VENUE_PYTHON}" "${CPACK_VENUE_SERVER_CHECK}" --refuse-loopback
                          "${CPACK_VENUE_REGISTRATION_SERVER}"
                  OUTPUT_QUIET ERROR_VARIABLE error RESULT_VARIABLE status ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${error} (bash tools/package --server HOST[:PORT])")
  endif()
endif()
