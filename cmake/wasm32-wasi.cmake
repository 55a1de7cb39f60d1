# Build of the web page: the converter compiled to WebAssembly with Debian's
# clang 14 and its wasm32 packages (wasi-libc, libc++-14-dev-wasm32,
# libc++abi-14-dev-wasm32, libclang-rt-14-dev-wasm32), and wabt's
# wasm-strip where it is installed:
#
#   cmake -S . -B build-web -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake
#   cmake --build build-web
#
# The module is a reactor: it has no main, and the page calls the functions
# it exports. web/CMakeLists.txt inlines it into build-web/qstcvt.html.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(QSTCVT_TARGET_WEB ON)

find_program(CMAKE_CXX_COMPILER NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

# No exceptions or RTTI, which the converter does not use and the module
# would only carry. Bulk memory turns memcpy and memset into single
# instructions.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti -mbulk-memory")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mexec-model=reactor")

# Optimised for speed in every configuration but Debug, with no debug
# information: the page carries the whole module.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os -DNDEBUG")

