find_package(GTest REQUIRED)
include(GoogleTest)

# tavrin_add_test(NAME SOURCES... LIBRARIES... [LABELS...])
# One GoogleTest binary per layer; LABELS "tsan" also runs it under ThreadSanitizer.
function(tavrin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tavrin_test_support GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
