# Proves that the lister's core needs no hosted system: every core source
# is compiled freestanding for 32-bit x86, and what its object leaves
# undefined is only the system layer's interface (platform/platform.h,
# platform/lane_calls.h, platform/case_names.h, text/report.h) and the
# memcpy and memset that a compiler may emit; the core includes no header
# beyond the freestanding ones, and reaches none of the C library's through them (the compiler's
# dependency list).
#
#   cmake -DCXX=... -DSOURCE=... -DWORK=... -P freestanding_check.cmake
cmake_minimum_required(VERSION 3.25)
set(core_sources expand/paged_output.cc expand/kernels.cc expand/kernels/scalar.cc expand/kernels/ssse3.cc
                 expand/kernels/avx2.cc expand/kernels/avx512.cc expand/kernels/neon.cc driver/lanes.cc
                 driver/listing.cc driver/options.cc text/report.cc)
set(core_headers expand/kernels.def base/atomics.h base/check.h expand/expand_table.h expand/expansion_block.h
                 expand/kernels.h expand/kernels/kernel.h expand/paged_output.h driver/lanes.h driver/listing.h
                 driver/options.h platform/platform.h platform/lane_calls.h platform/case_names.h text/report.h)
# The headers the core includes: the C++ library's freestanding ones, and
# the compiler's own intrinsics, for the vector kernels of x86-64. Atomic
# words are the core's own (base/atomics.h), on the compiler's builtins:
# <atomic> reaches the C library.
set(freestanding_headers bit cstddef cstdint climits limits type_traits new concepts
                         compare initializer_list version cstdarg cfloat immintrin.h arm_neon.h)
# What those may reach besides the C++ library's and the compiler's own
# headers: the C library's configuration, which the C++ library's
# <bits/c++config.h> includes whatever else is used (no declaration of the
# C library's is among them).
set(c_library_config features.h features-time64.h stdc-predef.h sys/cdefs.h gnu/stubs.h gnu/stubs-32.h
                     bits/wordsize.h bits/long-double.h bits/timesize.h)
set(system_interface doc_open doc_read doc_close doc_is_output out_each_char out_is_terminal out_write clock_ms
                     doc_case_matches doc_lanes doc_read_at doc_seek run_lanes lanes_write lane_short_of_processors lane_waited_past_a_write lanes_wait lanes_wake lanes_write_failed
                     last_error last_error_code error_text key_waiting keys_start keys_escape keys_follow_foreground keys_stop die report
                     err_write program_name memcpy memset)
set(compile_flags -std=c++20 -m32 -ffreestanding -nostdlib -fno-exceptions -fno-rtti
                  -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-pie -O2 -Wall -Wextra -Werror)

# The compiler's 32-bit C++ headers come with g++-multilib.
file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/probe.cc "#include <cstdint>\n")
execute_process(COMMAND ${CXX} ${compile_flags} -fsyntax-only ${WORK}/probe.cc
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  string(REGEX MATCH "[^\n]*error[^\n]*" error "${errors}")
  message("skipped: needs the package g++-multilib, the compiler's headers for 32-bit x86 (${error})")
  return()
endif()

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
    COMMAND ${CXX} ${compile_flags} -I${SOURCE} -c ${SOURCE}/${source} -o ${object} -MD -MF ${object}.d
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(APPEND failed "${source} does not compile freestanding for 32-bit x86:\n${errors}\n")
    continue()
  endif()
  # Every header the compiler read: the project's, the C++ library's and
  # the compiler's own, and the C library's configuration alone.
  file(READ ${object}.d depends)
  string(REGEX REPLACE "[ \\\n]+" ";" depends "${depends}")
  foreach(header ${depends})
    string(FIND "${header}" "${SOURCE}/" in_source)
    if(NOT header MATCHES "^/" OR header MATCHES ":$" OR in_source EQUAL 0
       OR header MATCHES "/c\\+\\+/[0-9]+/" OR header MATCHES "/gcc/[^/]+/[0-9]+/include/")
      continue()
    endif()
    set(known FALSE)
    foreach(allowed ${c_library_config})
      if(header MATCHES "/${allowed}$")
        set(known TRUE)
      endif()
    endforeach()
    if(NOT known)
      string(APPEND failed "${source} reaches ${header}, a C library header\n")
    endif()
  endforeach()
  execute_process(COMMAND nm -u -C ${object} OUTPUT_VARIABLE undefined)
  string(REPLACE "\n" ";" undefined "${undefined}")
  foreach(line ${undefined})
    string(REGEX REPLACE "^ *U +" "" symbol "${line}")
    string(REGEX REPLACE "\\(.*" "" symbol "${symbol}")
    if(symbol STREQUAL "")
      continue()
    endif()
    # Symbols of the core itself, defined in another core source.
    if(symbol MATCHES "^(scan_options|read_number|read_word|choose_kernel|kernels$|expand_kernels::|list_stretch|text_out::|run_listing|put_shown|list_in_lanes)")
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
