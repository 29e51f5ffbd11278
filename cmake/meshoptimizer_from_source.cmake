# meshoptimizer built from Debian's source package into a static library,
# for the Windows build: Debian has no meshoptimizer for MinGW. The source
# is the same meshoptimizer (with Debian's patches) that the Linux build
# links from libmeshoptimizer-dev, and its encoders are integer code or
# single float operations in SSE registers on both targets, so both builds
# write the same compressed bytes. The library list is the one of its own
# CMakeLists.txt. scripts/fetch-meshoptimizer-source.sh unpacks it into
# VOMESH_MESHOPT_SOURCE_DIR. Defines meshoptimizer::meshoptimizer and
# meshoptimizer_FOUND.
set(meshopt_source ${VOMESH_MESHOPT_SOURCE_DIR}/src)
if(NOT EXISTS ${meshopt_source}/meshoptimizer.h OR NOT EXISTS ${meshopt_source}/vertexcodec.cpp)
  message(FATAL_ERROR "no meshoptimizer source in ${VOMESH_MESHOPT_SOURCE_DIR}: run scripts/fetch-meshoptimizer-source.sh")
endif()

set(meshopt_units allocator clusterizer indexcodec indexgenerator overdrawanalyzer overdrawoptimizer
  simplifier spatialorder stripifier vcacheanalyzer vcacheoptimizer vertexcodec vertexfilter
  vfetchanalyzer vfetchoptimizer)
list(TRANSFORM meshopt_units PREPEND ${meshopt_source}/)
list(TRANSFORM meshopt_units APPEND .cpp)
add_library(vomesh_meshoptimizer STATIC ${meshopt_units})
target_include_directories(vomesh_meshoptimizer SYSTEM PUBLIC ${meshopt_source})
# Third-party code: its own warnings are not ours to fix.
target_compile_options(vomesh_meshoptimizer PRIVATE -w)
add_library(meshoptimizer::meshoptimizer ALIAS vomesh_meshoptimizer)
set(meshoptimizer_FOUND TRUE)
