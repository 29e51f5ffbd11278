# libpng built from Debian's source package into a static library, for the
# Windows build: Debian has no libpng for MinGW. The source is the same
# libpng (with Debian's patches) that the Linux build links from libpng-dev,
# configured the same way (the stock pnglibconf.h, as Debian's build makes
# it, naming the zlib it is built with), so that both builds encode the
# same PNG bytes. scripts/fetch-windows-sources.sh unpacks it into
# VOMESH_PNG_SOURCE_DIR. Defines PNG::PNG and PNG_FOUND.
enable_language(C)
# The static zlib (libz.a), never the import library of its DLL.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)

set(png_source ${VOMESH_PNG_SOURCE_DIR})
if(NOT EXISTS ${png_source}/png.h OR NOT EXISTS ${png_source}/scripts/pnglibconf.h.prebuilt)
  message(FATAL_ERROR "no libpng source in ${png_source}: run scripts/fetch-windows-sources.sh")
endif()

# The library's configuration header: the stock one, naming the zlib in use
# as Debian's build does.
file(READ ${png_source}/scripts/pnglibconf.h.prebuilt png_config)
file(STRINGS ${ZLIB_INCLUDE_DIRS}/zlib.h zlib_vernum_line REGEX "^#define ZLIB_VERNUM ")
string(REGEX REPLACE "^#define ZLIB_VERNUM (0x[0-9a-fA-F]+).*" "\\1" zlib_vernum "${zlib_vernum_line}")
string(REPLACE "#define PNG_ZLIB_VERNUM 0 /* unknown */" "#define PNG_ZLIB_VERNUM ${zlib_vernum}"
  png_config "${png_config}")
# Written through a copy that changes only with its content, so that a new
# configuration does not rebuild the library.
file(WRITE ${CMAKE_BINARY_DIR}/libpng/pnglibconf.h.new "${png_config}")
configure_file(${CMAKE_BINARY_DIR}/libpng/pnglibconf.h.new ${CMAKE_BINARY_DIR}/libpng/pnglibconf.h COPYONLY)

add_library(vomesh_libpng STATIC
  ${png_source}/png.c ${png_source}/pngerror.c ${png_source}/pngget.c ${png_source}/pngmem.c
  ${png_source}/pngpread.c ${png_source}/pngread.c ${png_source}/pngrio.c ${png_source}/pngrtran.c
  ${png_source}/pngrutil.c ${png_source}/pngset.c ${png_source}/pngtrans.c ${png_source}/pngwio.c
  ${png_source}/pngwrite.c ${png_source}/pngwtran.c ${png_source}/pngwutil.c)
target_include_directories(vomesh_libpng SYSTEM PUBLIC ${png_source} ${CMAKE_BINARY_DIR}/libpng)
target_link_libraries(vomesh_libpng PUBLIC ZLIB::ZLIB)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(vomesh_libpng PRIVATE -w)
add_library(PNG::PNG ALIAS vomesh_libpng)
set(PNG_FOUND TRUE)
