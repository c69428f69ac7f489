# Unity batches: the sources of one folder are compiled a few at a time as one translation unit, so the headers every
# file includes (the standard library, Boost.JSON, GoogleTest) are parsed and their inline code generated once per
# batch instead of once per file. A batch never spans two folders: a folder's files share its headers, and GTK or
# WebKit headers in platform/ stay out of the other subsystems. Each file keeps its own anonymous namespace only in
# name: within a batch they merge, so two files of a folder must not give a local helper the same name and signature.
# A source with SKIP_UNITY_BUILD_INCLUSION (or properties of its own) is compiled alone. BRELM_UNITY=OFF turns this
# off, e.g. to check that every file still compiles with its own includes.
option(BRELM_UNITY "Compile each folder's sources in unity batches" ON)

function(brelm_unity_batches target batch_size)
  if(NOT BRELM_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC warns of a type of an anonymous namespace used in a file other than the main one, which in a batch is every
  # file: a warning about the batch, not the code.
  target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(definitions ${src} COMPILE_DEFINITIONS)
    if(skip OR definitions)
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE path)
    cmake_path(GET path PARENT_PATH folder)
    cmake_path(RELATIVE_PATH folder BASE_DIRECTORY ${source_dir} OUTPUT_VARIABLE key)
    string(MAKE_C_IDENTIFIER "${key}" key)
    if(NOT DEFINED count_${key})
      set(count_${key} 0)
    endif()
    math(EXPR batch "${count_${key}} / ${batch_size}")
    math(EXPR count_${key} "${count_${key}} + 1")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${key}_${batch}")
  endforeach()
endfunction()
