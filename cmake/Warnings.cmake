# Warnings for our own code only: system headers (GTK, WebKit, Boost) are included as SYSTEM and stay quiet.
add_library(brelm_warnings INTERFACE)
target_compile_options(brelm_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
# Release-with-assertions: tests and CI keep assert() live.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1" CACHE STRING "" FORCE)
