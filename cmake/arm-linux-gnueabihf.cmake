# 32-bit ARM, ARMv7-A with VFPv3-D16, hard float (Debian's armhf): see
# linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(rux_cross_triple arm-linux-gnueabihf)
set(rux_cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
