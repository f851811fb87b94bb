# IBM Z, 64-bit and big-endian (Debian's s390x): see linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(rux_cross_triple s390x-linux-gnu)
set(rux_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
