# Fails unless the program FILE holds the instruction MNEMONIC, by its
# disassembly (OBJDUMP -d): that the processor's own form of something
# made it into the program, where no run under an emulator can tell.
#
#   cmake -DOBJDUMP=... -DFILE=... -DMNEMONIC=... -DWHAT=... -P instruction_check.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${FILE} OUTPUT_VARIABLE text RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} cannot disassemble ${FILE}: ${errors}")
endif()
string(REGEX MATCH "[ \t]${MNEMONIC}[ \t\r\n]" found "${text}")
if(NOT found)
  message(FATAL_ERROR "${FILE} holds no ${MNEMONIC}: ${WHAT}")
endif()
message(STATUS "${FILE} holds ${MNEMONIC}: ${WHAT}")
