# Run by cpack before it packages: a package must name the real registration
# server, never the loopback demo one (unless the build allows it explicitly).
set(server "${CPACK_VENUE_REGISTRATION_SERVER}")
string(REGEX REPLACE ":[0-9]+$" "" host "${server}")
if(host MATCHES "^(127\\.[0-9.]+|localhost|\\[::1\\]|::1|0\\.0\\.0\\.0)$" AND NOT CPACK_VENUE_ALLOW_DEMO_SERVER)
  message(FATAL_ERROR "This build talks to ${server}, a loopback server: configure it with "
                      "-DREGISTRATION_SERVER=<the registration server> (bash tools/package --server HOST[:PORT]).")
endif()
