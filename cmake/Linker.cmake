# gold links the host's executables in about a third of the default linker's time (a test executable pulls in most
# of the host library: some 3 s against 1 s each). Only with GCC: the fuzz build's clang links its sanitizers as it
# does by default.
include(CheckLinkerFlag)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  check_linker_flag(CXX "-fuse-ld=gold" BRELM_LINKER_GOLD)
  if(BRELM_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()
