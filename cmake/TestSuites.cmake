# Registers a GoogleTest executable with CTest one suite at a time: `<suite>` runs `--gtest_filter=<suite>.*` in one
# process. A process of a test executable takes some 200 ms to start (the dynamic loader binds GTK, WebKit and the
# rest of what the host library links), which a test a process paid a thousand times over; a suite a process starts
# about a fifth as many. The suites are listed after each build by `list_test_suites.cmake`, as GoogleTest's own
# discovery lists the tests.
set(BRELM_LIST_TEST_SUITES ${CMAKE_CURRENT_LIST_DIR}/list_test_suites.cmake)

# Suites that take far longer than the rest, each with its rough time in seconds on two cores. CTest starts tests in
# descending order of cost, and a fresh build has no measured costs yet: without these a long suite could start
# last and leave the other cores idle while it runs alone.
set(BRELM_LONG_TEST_SUITES "crash_kill=60" "data_roots/db_listing_json=15" "online_onedrive=10"
    "reader_api_transfer=10" "comic_transfer=8")

# `label` becomes every suite's label, `timeout` its limit in seconds.
function(brelm_add_test_suites target label timeout)
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(stub "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  string(REPLACE ";" "," long "${BRELM_LONG_TEST_SUITES}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEXECUTABLE=$<TARGET_FILE:${target}>" "-DOUT=${listed}" "-DLABEL=${label}"
      "-DTIMEOUT=${timeout}" "-DWORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" "-DLONG=${long}"
      -P ${BRELM_LIST_TEST_SUITES}
    BYPRODUCTS ${listed}
    VERBATIM)
  file(WRITE ${stub}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
endfunction()
