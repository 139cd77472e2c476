find_package(GTest REQUIRED)
include(GoogleTest)

# tavrin_add_test(NAME SOURCES... LIBRARIES... [LABELS...])
# One GoogleTest binary per layer; LABELS "tsan" also runs it under ThreadSanitizer.
function(tavrin_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} tavrin_test_support GTest::gmock GTest::gtest_main)
  # The discovered tests' properties arrive as a flat list, so a list of labels would lose all but
  # its first: each label is a LABELS property of its own, and they add up.
  set(properties "")
  foreach(label IN LISTS ARG_LABELS)
    list(APPEND properties LABELS ${label})
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${properties})
endfunction()

# tavrin_add_permission_test(NAME VARIANT full|missing|no-preflight|no-request SOURCES...
#                            LIBRARIES... [LABELS...])
# A test binary in a directory of its own with that variant of the simulated permission library
# beside it: the library is opened once per process, so each variant needs its own binary. The
# binary links the permission store (simulator/PermissionStore.h) that the library answers from.
function(tavrin_add_permission_test name)
  cmake_parse_arguments(ARG "" "VARIANT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
  tavrin_add_test(${name}
    SOURCES ${ARG_SOURCES}
    LIBRARIES ${ARG_LIBRARIES} tavrin_permission_store
    LABELS ${ARG_LABELS})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}")
  tavrin_permission_library_beside(${name} "${ARG_VARIANT}")
endfunction()
