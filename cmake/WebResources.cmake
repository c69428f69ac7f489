# Packs the web interface into brelm_host: web/dist/ (the Vite build, made before cmake runs) when it exists, otherwise
# the minimal page in host/src/config/fallback/. Both go through cmake/pack_web_resources.py: Brotli per file, one
# blob linked by .incbin, and a generated index source.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(BROTLI_EXECUTABLE brotli REQUIRED)

set(BRELM_WEB_DIST ${PROJECT_SOURCE_DIR}/web/dist)
file(GLOB_RECURSE BRELM_WEB_FILES CONFIGURE_DEPENDS ${BRELM_WEB_DIST}/*)
if(EXISTS ${BRELM_WEB_DIST}/index.html)
  set(BRELM_WEB_INPUT ${BRELM_WEB_DIST})
else()
  set(BRELM_WEB_INPUT ${PROJECT_SOURCE_DIR}/host/src/config/fallback)
  file(GLOB_RECURSE BRELM_WEB_FILES CONFIGURE_DEPENDS ${BRELM_WEB_INPUT}/*)
endif()

# The release build packs at Brotli's best; the test build (scripts/test) packs at 9, which takes a tenth of the
# time (some 15 s of a two-core build, before any host source compiles) for files about a tenth larger.
set(BRELM_WEB_BROTLI_QUALITY 11 CACHE STRING "Brotli quality (0-11) of the packed web interface")
set(BRELM_WEB_OUT ${CMAKE_CURRENT_BINARY_DIR}/web_resources)
file(MAKE_DIRECTORY ${BRELM_WEB_OUT})
add_custom_command(
  OUTPUT ${BRELM_WEB_OUT}/web_resources.bin ${BRELM_WEB_OUT}/web_resources_index.cpp
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/pack_web_resources.py --input ${BRELM_WEB_INPUT}
          --blob ${BRELM_WEB_OUT}/web_resources.bin --source ${BRELM_WEB_OUT}/web_resources_index.cpp --jobs 3
          --quality ${BRELM_WEB_BROTLI_QUALITY}
  DEPENDS ${BRELM_WEB_FILES} ${PROJECT_SOURCE_DIR}/cmake/pack_web_resources.py
  COMMENT "Packing the web interface from ${BRELM_WEB_INPUT}"
  VERBATIM)
set_source_files_properties(${BRELM_WEB_OUT}/web_resources_index.cpp PROPERTIES
  OBJECT_DEPENDS ${BRELM_WEB_OUT}/web_resources.bin SKIP_PRECOMPILE_HEADERS ON)
target_sources(brelm_host PRIVATE ${BRELM_WEB_OUT}/web_resources_index.cpp)
