# 64-bit ARM (Debian's arm64): see linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(rux_cross_triple aarch64-linux-gnu)
set(rux_cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
