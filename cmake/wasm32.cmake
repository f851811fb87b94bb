# Building the lister for WebAssembly (wasm32, WASI's C library) with
# Debian's clang and lld's wasm-ld, for the page web/ruxdoc.html:
#   cmake -S . -B build-wasm --toolchain cmake/wasm32.cmake
# Packages: clang, lld, wasi-libc (memcpy and memset, which the compiler
# calls, and the packer's C library), libc++-14-dev-wasm32 (the packer's
# C++ library). A module has no start routine: the page's script calls
# its exports (platform/wasm/) and gives the few WASI calls the C
# library asks for (exit, and writes that the page refuses).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(RUXDOC_WASM ON)

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
# The compiler checks link nothing: a module needs the project's exports.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(RUXDOC_WASM_LD NAMES wasm-ld wasm-ld-14 REQUIRED)
# A module of the program's exports alone, its memory exported, nothing
# unused kept, no names.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${RUXDOC_WASM_LD} --no-entry --gc-sections --strip-all <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -L${CMAKE_SYSROOT}/lib/wasm32-wasi -lc++ -lc++abi -lc")
