# Decides whether the fuzz targets can be built: they need clang and its
# libFuzzer runtime. When they can, all code is built with the coverage
# hooks the fuzzer steers by; when they cannot, the rest of the build goes
# on without the fuzz targets.
include(CheckCXXSourceCompiles)

set(RUXDOC_HAVE_FUZZER OFF)
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "RUXDOC_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++); "
                  "the fuzz targets are not built")
  return()
endif()

set(CMAKE_REQUIRED_FLAGS -fsanitize=fuzzer)
set(CMAKE_REQUIRED_LINK_OPTIONS -fsanitize=fuzzer)
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] RUXDOC_FUZZER_LINKS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

if(NOT RUXDOC_FUZZER_LINKS)
  message(WARNING "-fsanitize=fuzzer does not link (is libclang-rt-14-dev installed?); "
                  "the fuzz targets are not built")
  return()
endif()

set(RUXDOC_HAVE_FUZZER ON)
add_compile_options(-fsanitize=fuzzer-no-link)
