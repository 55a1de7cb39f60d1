# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64:
#
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#
# QSTCVT.exe links statically, so it needs no DLL beside it. When Wine is
# installed, the tests run under it (the wine64 launcher is found in
# /usr/lib/wine, where Debian puts it, or on PATH).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QSTCVT_MINGW_TRIPLET x86_64-w64-mingw32)

# The posix thread model: GoogleTest needs std::mutex, which the win32 model
# of this compiler lacks. Linked statically, the thread library adds no DLL.
find_program(CMAKE_C_COMPILER NAMES ${QSTCVT_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${QSTCVT_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QSTCVT_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QSTCVT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QSTCVT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
  if(NOT QSTCVT_WINE)
    find_program(QSTCVT_WINE NAMES wine64 wine)
  endif()
  if(QSTCVT_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QSTCVT_WINE})
  endif()
endif()
