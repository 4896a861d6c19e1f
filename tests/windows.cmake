# The tests of the Windows build, run under Wine (CMAKE_CROSSCOMPILING_EMULATOR,
# which tools/windows sets to tools/wine-run). Included by CMakeLists.txt.
find_package(GTest REQUIRED)

function(add_core_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE core GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS windows)
endfunction()

add_core_test(guard_test guard_test.cpp)
add_core_test(envelope_test envelope_test.cpp)
add_core_test(exchange_test exchange_test.cpp)
add_core_test(safe_strings_test safe_strings_test.cpp)
add_core_test(store_windows_test store_windows_test.cpp)
# The reader's reference parser is header-only: its folder alone, not all of /usr/include.
add_core_test(reader_test reader_test.cpp)
file(CREATE_LINK /usr/include/rapidjson ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-only/rapidjson SYMBOLIC)
target_include_directories(reader_test SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/rapidjson-only)
