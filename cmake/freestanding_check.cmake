# Proves that the lister's core needs no hosted system: every core source
# is compiled freestanding for 32-bit x86, and what its object leaves
# undefined is only the system layer's interface (platform/platform.h,
# platform/report.h) and the memcpy and memset that a compiler may emit;
# and the core includes no header beyond the freestanding ones.
#
#   cmake -DCXX=... -DSOURCE=... -DWORK=... -P freestanding_check.cmake
cmake_minimum_required(VERSION 3.25)
set(core_sources expand/paged_output.cc expand/expand_vector.cc driver/lanes.cc driver/listing.cc driver/options.cc platform/report.cc)
set(core_headers expand/kernels.def expand/expand_table.h expand/expansion_block.h expand/expand_vector.h expand/paged_output.h
                 driver/lanes.h driver/listing.h driver/options.h platform/platform.h platform/report.h)
# And the compiler's own intrinsics, for the vector kernels of x86-64.
set(freestanding_headers atomic bit cstddef cstdint climits limits type_traits new concepts
                         compare initializer_list version cstdarg cfloat immintrin.h arm_neon.h)
set(system_interface doc_open doc_read doc_close doc_is_output out_each_char out_is_terminal out_write clock_ms
                     doc_lanes doc_read_at doc_seek run_lanes lanes_wait lanes_wake
                     last_error key_waiting keys_start keys_escape keys_follow_foreground keys_stop die report
                     err_write program_name memcpy memset)

set(failed "")
foreach(file ${core_sources} ${core_headers})
  file(STRINGS ${SOURCE}/${file} includes REGEX "^#include <")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" header "${line}")
    if(NOT header IN_LIST freestanding_headers)
      string(APPEND failed "${file} includes <${header}>, a hosted header\n")
    endif()
  endforeach()
endforeach()

file(MAKE_DIRECTORY ${WORK})
foreach(source ${core_sources})
  string(REPLACE "/" "_" object ${source})
  set(object ${WORK}/${object}.o)
  execute_process(
    COMMAND ${CXX} -std=c++20 -m32 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
            -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-pie -O2 -Wall -Wextra -Werror
            -I${SOURCE} -c ${SOURCE}/${source} -o ${object}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(APPEND failed "${source} does not compile freestanding for 32-bit x86:\n${errors}\n")
    continue()
  endif()
  execute_process(COMMAND nm -u -C ${object} OUTPUT_VARIABLE undefined)
  string(REPLACE "\n" ";" undefined "${undefined}")
  foreach(line ${undefined})
    string(REGEX REPLACE "^ *U +" "" symbol "${line}")
    string(REGEX REPLACE "\\(.*" "" symbol "${symbol}")
    if(symbol STREQUAL "")
      continue()
    endif()
    # Symbols of the core itself, defined in another core source.
    if(symbol MATCHES "^(scan_options|read_number|ignored_word|choose_vector_kernel|vector_kernels|list_stretch|stretch_blocks|live_blocks|key_alarm_sounded|key_switched_table::|text_out::|run_listing|put_shown|list_in_lanes)")
      continue()
    endif()
    if(NOT symbol IN_LIST system_interface)
      string(APPEND failed "${source} needs ${symbol}, which is no part of the system layer\n")
    endif()
  endforeach()
endforeach()

if(failed)
  message(FATAL_ERROR "The core is not freestanding:\n${failed}")
endif()
message(STATUS "The core builds freestanding for 32-bit x86 and needs only the system layer")
