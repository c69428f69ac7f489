# Warnings for our own code only: system headers (GTK, WebKit, Boost) are included as SYSTEM and stay quiet.
add_library(brelm_warnings INTERFACE)
target_compile_options(brelm_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Release-with-assertions, the tests' and CI's build: assert() stays live, and the debug information is line tables
# only (enough for a backtrace; full -g makes every object several times larger and the links slower).
# BRELM_DEBUG_INFO=OFF leaves even those out: scripts/test builds so, as nothing in a test run reads them and they
# are about a third of the compile time of the heavier units. Set as the normal variable too: on a first configure
# the cache entry alone would leave CMake's own "-O2 -g -DNDEBUG" in force.
option(BRELM_DEBUG_INFO "Line tables in the test build" ON)
if(BRELM_DEBUG_INFO)
  set(BRELM_TEST_BUILD_FLAGS "-O2 -g1")
else()
  set(BRELM_TEST_BUILD_FLAGS "-O2")
endif()
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${BRELM_TEST_BUILD_FLAGS}" CACHE STRING "Flags of the test build (assertions on)"
  FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${BRELM_TEST_BUILD_FLAGS}")
