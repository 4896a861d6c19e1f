# The tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR,
# which tools/windows sets to tools/wine-run). Included by CMakeLists.txt.
find_package(GTest REQUIRED)

function(add_core_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE store GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS windows)
endfunction()

add_core_test(guard_test guard_test.cpp)
# The table against Windows' own code page 936.
add_core_test(codepage_test codepage_test.cpp support/Reference936_win.cpp)
add_core_test(exchange_test exchange_test.cpp)
add_core_test(safe_strings_test safe_strings_test.cpp)
add_core_test(store_windows_test store_windows_test.cpp)
# Both systems' name rules, as on Linux.
add_core_test(venue_name_test store/venue_name.cpp)
add_core_test(log_windows_test log_windows_test.cpp)
# Wine cannot make a link (CreateSymbolicLinkW makes nothing), but shows a
# Unix link to a folder as a reparse point: one is made here for the test.
set(linked ${CMAKE_CURRENT_BINARY_DIR}/linked)
file(MAKE_DIRECTORY ${linked}/注册文件 ${linked}/elsewhere)
file(CREATE_LINK ../elsewhere ${linked}/注册文件/link SYMBOLIC)
set_tests_properties(store_windows_test PROPERTIES ENVIRONMENT "VENUE_LINKED_FOLDER=Z:${linked}")
# A full volume, refused before asking: a small tmpfs mounted for the test.
add_test(NAME store_windows_full_volume_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_small_volume.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:store_windows_test> --gtest_filter=*FullVolume*)
set_tests_properties(store_windows_full_volume_test PROPERTIES LABELS windows SKIP_RETURN_CODE 77)
# The reference JSON parser of the reader and envelope tests is header-only:
# its folder alone, not all of /usr/include.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-only)
file(CREATE_LINK /usr/include/rapidjson ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-only/rapidjson SYMBOLIC)
foreach(name reader_test envelope_test)
  add_core_test(${name} ${name}.cpp)
  target_include_directories(${name} SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-only)
endforeach()

# The key runtime: the stand-in built as a DLL, as the vendor ships it.
add_library(kavro2_fake SHARED fake_kavro2/fake_kavro2.cpp)
set_target_properties(kavro2_fake PROPERTIES OUTPUT_NAME kavro2 PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake)
add_core_test(key_windows_test key_windows_test.cpp)
add_dependencies(key_windows_test kavro2_fake)
target_compile_definitions(key_windows_test PRIVATE FAKE_KAVRO2="$<TARGET_FILE:kavro2_fake>")

# HTTPS through Schannel, beside demo servers with certificates of the test's own.
add_executable(transport_windows_test transport_windows_test.cpp)
target_link_libraries(transport_windows_test PRIVATE store GTest::gtest GTest::gtest_main)
target_include_directories(transport_windows_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME transport_windows_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_tls_servers.sh ${PROJECT_SOURCE_DIR}/demo/registration_server.py
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:transport_windows_test>)
set_tests_properties(transport_windows_test PROPERTIES LABELS windows)

if(CORE_ONLY)
  return()
endif()
# The window with Qt's windows platform, beside the demo server (Wine draws in
# the X server that tools/windows runs ctest under).
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(window_windows_test window_windows_test.cpp)
set_target_properties(window_windows_test PROPERTIES AUTOMOC ON)
target_link_libraries(window_windows_test PRIVATE ui Qt6::Test)
target_include_directories(window_windows_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_test(NAME window_windows_test
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows_demo_server.sh
                 --report ${CMAKE_CURRENT_BINARY_DIR}/window_windows_test.txt
                 ${PROJECT_SOURCE_DIR}/demo/registration_server.py 2
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:window_windows_test>
                 -o Z:${CMAKE_CURRENT_BINARY_DIR}/window_windows_test.txt,txt)
set_tests_properties(window_windows_test PROPERTIES LABELS windows TIMEOUT 300)

# The program file: "--version" and "--help" typed into a console (a window
# program has no console of its own, and prints into its parent's), and the
# icon and version resource Explorer reads.
add_core_test(program_windows_test program_windows_test.cpp)
add_dependencies(program_windows_test venue-register)
target_link_libraries(program_windows_test PRIVATE version)
target_compile_definitions(program_windows_test PRIVATE VENUE_REGISTER_EXE="$<TARGET_FILE:venue-register>"
                                                        VENUE_VERSION="${PROJECT_VERSION}")

# What windows_installer_test.sh (run by tools/windows over the installed
# program) does inside Wine: a reader holding the program's file, the
# installed-apps entry's commands run as Windows runs them, a box's text
# copied to the clipboard.
add_executable(installer_probe support/installer_probe_win.cpp)
target_include_directories(installer_probe PRIVATE ${PROJECT_SOURCE_DIR}/mycontrol)
target_link_options(installer_probe PRIVATE -municode)
