# Cross build for 64-bit Windows with Debian's MinGW-w64 (GCC 12, the POSIX
# thread model: g++-mingw-w64-x86-64-posix). Programs link statically, so
# that an .exe runs without any DLL beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VOMESH_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VOMESH_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VOMESH_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VOMESH_MINGW_TRIPLET}-windres)

# Libraries and headers of the target (Debian's libz-mingw-w64-dev) come from
# the MinGW tree only; programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VOMESH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No link time in the .exe header: two builds give the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")

# Test programs run under Wine (see tests/windows/).
find_program(VOMESH_WINE wine)
if(VOMESH_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VOMESH_WINE})
endif()
