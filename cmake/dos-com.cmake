# Build for MS-DOS: QSTCVT.COM, a real-mode program for a 386 or later, made
# with the host's g++ and binutils (Debian: g++, g++-multilib):
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-com.cmake
#   cmake --build build-dos
#
# The compiler makes 32-bit code that runs in 16-bit real mode (-m16); it
# needs no C or C++ library and no libgcc. src/dos/CMakeLists.txt links it
# with ld and its own linker script and turns it into a flat .COM image.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(QSTCVT_TARGET_DOS ON)

find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)

# The compiler check only compiles: there is nothing to link a test program
# with.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386: no instruction newer than the 386 (DOSBox 0.74 hangs on the
# i686 cmov). No exceptions, RTTI, unwind tables, stack protector or
# position-independent code, none of which a .COM file can carry. A 4-byte
# stack alignment keeps frames small in the one segment. src/dos gives
# these to its target as well, so that a CMAKE_CXX_FLAGS of the user's own
# cannot drop them.
set(QSTCVT_DOS_COMPILE_OPTIONS
    -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector -fcf-protection=none
    -fno-pie -fno-pic -mpreferred-stack-boundary=2 -ffunction-sections -fdata-sections)
string(JOIN " " CMAKE_CXX_FLAGS_INIT ${QSTCVT_DOS_COMPILE_OPTIONS})

# Optimised for size in every configuration: the code shares its segment
# with the buffers.
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-Os -g")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-Os -g -DNDEBUG")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")
