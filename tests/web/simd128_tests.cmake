# Included by web/CMakeLists.txt: the converter's tests and the scanner
# tests (tests/convert_test.cpp and tests/scan_test.cpp, every table of
# theirs) built for wasm32-wasi with SIMD128, as the page's SIMD128 module
# is, so that vector_scanner is the SIMD128 scanner; ctest runs them in node
# (tests/support/run_wasi.js). GoogleTest is built for them from the
# sources that Debian's googletest package installs, without threads,
# exceptions or the capture of the standard streams, which WASI lacks.
set(QSTCVT_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the WebAssembly tests")
find_program(QSTCVT_NODE NAMES node nodejs)
if(NOT EXISTS ${QSTCVT_GTEST_SOURCE}/googletest/src/gtest-all.cc OR NOT QSTCVT_NODE)
  message(STATUS "No GoogleTest sources or no node: the SIMD128 module's tests are not built")
  return()
endif()

set(gtest_root ${QSTCVT_GTEST_SOURCE}/googletest)
add_executable(convert_test_simd128
  ${PROJECT_SOURCE_DIR}/tests/convert_test.cpp ${PROJECT_SOURCE_DIR}/tests/scan_test.cpp ${core_sources}
  ${gtest_root}/src/gtest-all.cc ${gtest_root}/src/gtest_main.cc)
set_target_properties(convert_test_simd128 PROPERTIES SUFFIX .wasm)
target_include_directories(convert_test_simd128 PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests
                           ${gtest_root}/include ${gtest_root})
target_compile_definitions(convert_test_simd128 PRIVATE QSTCVT_SIMD=1 GTEST_HAS_PTHREAD=0 GTEST_HAS_EXCEPTIONS=0
                           GTEST_HAS_STREAM_REDIRECTION=0)
target_compile_options(convert_test_simd128 PRIVATE -msimd128)
# A program with a main, not a reactor as the page's modules are.
target_link_options(convert_test_simd128 PRIVATE -msimd128 -mexec-model=command)
add_test(NAME convert_test_simd128
         COMMAND ${QSTCVT_NODE} --no-warnings ${PROJECT_SOURCE_DIR}/tests/support/run_wasi.js
                 $<TARGET_FILE:convert_test_simd128>)
