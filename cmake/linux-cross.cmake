# Cross-building the Linux programs for another machine with clang
# (--target), Debian's cross C++ library (libstdc++-12-dev-ARCH-cross) and
# binutils (binutils-TRIPLE), which all coexist with g++-multilib, as
# Debian's gcc cross compilers do not. The tests run under qemu-user
# (package qemu-user), which needs no binfmt_misc: every program the build
# or the tests run goes through it. Included by the toolchain files of
# the machines, after they set rux_cross_triple and rux_cross_qemu:
#   cmake -S . -B build-aarch64 --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${rux_cross_triple})
set(CMAKE_CXX_COMPILER_TARGET ${rux_cross_triple})

# The target's C library and C++ library, as Debian's cross packages lay
# them out.
set(CMAKE_FIND_ROOT_PATH /usr/${rux_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator, with the target's libraries for its programs (-L). The
# test programs learn from RUXDOC_EMULATOR that they run under it.
find_program(rux_qemu NAMES ${rux_cross_qemu} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${rux_qemu};-L;/usr/${rux_cross_triple}")
