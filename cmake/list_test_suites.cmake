# Writes the CTest file of one GoogleTest executable, a test per suite (see TestSuites.cmake). Run as a script with
# EXECUTABLE, OUT, LABEL, TIMEOUT and WORKING_DIRECTORY set, and LONG: the long suites' costs, "suite=seconds,...".
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}" OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${status}):\n${listing}")
endif()

# A suite's line starts in the first column and ends its name with a dot (a parameterised or typed suite's line goes
# on with a comment after two spaces); its tests' lines are indented.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
string(REPLACE "," ";" long "${LONG}")
set(script "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(cost 0)
    foreach(entry IN LISTS long)
      if(entry MATCHES "^(.*)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL suite)
        set(cost ${CMAKE_MATCH_2})
      endif()
    endforeach()
    string(APPEND script
      "add_test([==[${suite}]==] [==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
      " LABELS [==[${LABEL}]==] TIMEOUT ${TIMEOUT} COST ${cost})\n")
  endif()
endforeach()
# Written beside and renamed, so that a CTest run meanwhile reads the old list or the new one, never half of one.
file(WRITE "${OUT}.tmp" "${script}")
file(RENAME "${OUT}.tmp" "${OUT}")
