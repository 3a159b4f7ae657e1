# Read by ctest, not by the build: registers one test per GoogleTest suite of a test program,
# each running the suite's cases in one process. A sanitizer build's program takes about a
# second to start, so a process per case spent more time starting than testing.
# Set by the including file: KELVORY_SUITE_EXE, KELVORY_SUITE_PREFIX, KELVORY_SUITE_WORKDIR,
# KELVORY_SUITE_LIST (where the suites are kept between runs) and KELVORY_SUITE_PROPERTIES.
if(NOT EXISTS "${KELVORY_SUITE_EXE}")
  add_test("${KELVORY_SUITE_PREFIX}_NOT_BUILT" "${KELVORY_SUITE_PREFIX}_NOT_BUILT")
  return()
endif()

if(NOT EXISTS "${KELVORY_SUITE_LIST}" OR "${KELVORY_SUITE_EXE}" IS_NEWER_THAN "${KELVORY_SUITE_LIST}")
  execute_process(COMMAND "${KELVORY_SUITE_EXE}" --gtest_list_tests
                  WORKING_DIRECTORY "${KELVORY_SUITE_WORKDIR}"
                  TIMEOUT 120
                  OUTPUT_VARIABLE listing
                  ERROR_VARIABLE listing_errors
                  RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${KELVORY_SUITE_EXE} failed (${listed}):\n${listing}${listing_errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  foreach(line IN LISTS lines)
    # A suite line ends in "." (a typed suite adds a comment); its cases are indented below it.
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( +#.*)?$")
      list(APPEND suites "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  file(WRITE "${KELVORY_SUITE_LIST}" "${suites}")
else()
  file(READ "${KELVORY_SUITE_LIST}" suites)
endif()

foreach(suite IN LISTS suites)
  set(name "${KELVORY_SUITE_PREFIX}.${suite}")
  add_test("${name}" "${KELVORY_SUITE_EXE}" "--gtest_filter=${suite}.*")
  set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${KELVORY_SUITE_WORKDIR}" ${KELVORY_SUITE_PROPERTIES})
endforeach()
