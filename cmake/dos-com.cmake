# Building real-mode MS-DOS .COM programs (386 or later) with the host's
# g++ (Debian's g++ with g++-multilib) and GNU ld:
#   cmake -S . -B build-dos --toolchain cmake/dos-com.cmake
# Each source is compiled as 16-bit code (-m16), freestanding: no C
# library, no libgcc, no exceptions or RTTI, nothing that needs start-up
# code beyond the program's own (platform/dos/start.cc). An executable is
# linked by ld with the target's linker script (-T, a link option of the
# target) into an ELF file, NAME.elf, and its memory image copied out by
# objcopy as NAME.COM.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(RUXDOC_DOS ON)

set(CMAKE_CXX_COMPILER g++)
# -march=i386: without it -m16 code may hold SSE or cmov, which hang a
# 386-class CPU. -mpreferred-stack-boundary=2: 4-byte stack alignment is
# all 386 code needs, and it saves bytes in every function.
# -ffunction-sections -fdata-sections with the linker's --gc-sections:
# what the program never uses (the fast path, which the polled keyboard
# never lets run, and its tables) stays out of the file.
# -m16 is not the first word: CMake's compiler check drops "-Werror" from
# CXXFLAGS together with the word after it, and without -m16 the check
# compiles for x86-64 with -march=i386 and fails.
set(CMAKE_CXX_FLAGS_INIT
    "-ffreestanding -m16 -march=i386 -mpreferred-stack-boundary=2 -fno-exceptions -fno-rtti -fno-pie \
-fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -fno-builtin -nostdlib \
-ffunction-sections -fdata-sections")

# Nothing can be linked before the project supplies its start-up code and
# linker script: the compiler checks build a static library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

find_program(CMAKE_LINKER NAMES ld REQUIRED)
find_program(CMAKE_OBJCOPY NAMES objcopy REQUIRED)
# The whole image is one read-write-execute segment: no warning for it.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_LINKER> -m elf_i386 --no-warn-rwx-segments -nostdlib --gc-sections <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> -o <TARGET>.elf"
    "${CMAKE_OBJCOPY} -O binary <TARGET>.elf <TARGET>")
