# Proves that the lister's core needs no hosted system: every core source
# is compiled freestanding for 32-bit x86, and what its object leaves
# undefined is only what the core's objects define, the system layer's
# interface (the calls and objects that platform/platform.h,
# platform/lane_calls.h, platform/case_names.h and text/report.h declare,
# read from the headers themselves), and the memcpy and memset that a compiler may emit; the
# core and every header of the project it reaches include no header
# beyond the freestanding ones, and reach none of the C library's through
# them (the compiler's dependency list).
#
#   cmake -DCXX=... -DSOURCE=... -DWORK=... -P freestanding_check.cmake
cmake_minimum_required(VERSION 3.25)
set(core_sources expand/paged_output.cc expand/kernels.cc expand/kernels/scalar.cc expand/kernels/ssse3.cc
                 expand/kernels/avx2.cc expand/kernels/avx512.cc expand/kernels/neon.cc driver/lanes.cc
                 driver/listing.cc driver/options.cc text/report.cc text/text.cc)
set(interface_headers platform/platform.h platform/lane_calls.h platform/case_names.h text/report.h)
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
# What a compiler may call on its own, for a copy or a fill.
set(compiler_calls memcpy memset)

# The names the interface headers declare and leave to the system: each
# declaration of a function (a line of its own at the start of a line,
# ending with ");"; a function defined in the header has a body instead)
# and of an object (extern).
set(system_interface "")
foreach(header ${interface_headers})
  file(READ ${SOURCE}/${header} text)
  string(REPLACE ";" "!" text "${text}") # a list's separator in CMake
  string(REGEX MATCHALL "\n(\\[\\[[a-z_]+\\]\\] )?[A-Za-z_][^\n(]*[ *&][A-Za-z_][A-Za-z0-9_]*\\([^\n]*\\)!" calls "${text}")
  foreach(call ${calls})
    string(REGEX REPLACE "^\n(\\[\\[[a-z_]+\\]\\] )?[A-Za-z_][^\n(]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\\(.*" "\\2" name "${call}")
    list(APPEND system_interface ${name})
  endforeach()
  string(REGEX MATCHALL "\nextern [^\n(]*[ *&][A-Za-z_][A-Za-z0-9_]*(\\[\\])?!" objects "${text}")
  foreach(object ${objects})
    string(REGEX REPLACE "^\nextern [^\n(]*[ *&]([A-Za-z_][A-Za-z0-9_]*)(\\[\\])?!$" "\\1" name "${object}")
    list(APPEND system_interface ${name})
  endforeach()
endforeach()
if(NOT system_interface)
  message(FATAL_ERROR "No declaration read from ${interface_headers}")
endif()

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

# The symbols an object defines or needs, without their parameters.
function(object_symbols object option out)
  execute_process(COMMAND nm ${option} -C ${object} OUTPUT_VARIABLE lines)
  string(REPLACE "\n" ";" lines "${lines}")
  set(symbols "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" symbol "${line}")
    string(REGEX REPLACE "\\(.*" "" symbol "${symbol}")
    if(NOT symbol STREQUAL "")
      list(APPEND symbols "${symbol}")
    endif()
  endforeach()
  set(${out} "${symbols}" PARENT_SCOPE)
endfunction()

set(failed "")
set(objects "")
set(project_headers "")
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
  list(APPEND objects ${source} ${object})
  # Every header the compiler read: the project's, the C++ library's and
  # the compiler's own, and the C library's configuration alone.
  file(READ ${object}.d depends)
  string(REGEX REPLACE "[ \\\n]+" ";" depends "${depends}")
  foreach(header ${depends})
    string(FIND "${header}" "${SOURCE}/" in_source)
    if(in_source EQUAL 0 AND NOT header MATCHES ":$")
      string(LENGTH "${SOURCE}/" skip)
      string(SUBSTRING "${header}" ${skip} -1 header)
      if(NOT header STREQUAL source)
        list(APPEND project_headers ${header})
      endif()
      continue()
    endif()
    if(NOT header MATCHES "^/" OR header MATCHES ":$"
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
endforeach()

# The core's sources and every header of the project they reach include
# only freestanding headers.
list(REMOVE_DUPLICATES project_headers)
foreach(file ${core_sources} ${project_headers})
  file(STRINGS ${SOURCE}/${file} includes REGEX "^#include <")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include <([^>]+)>.*" "\\1" header "${line}")
    if(NOT header IN_LIST freestanding_headers)
      string(APPEND failed "${file} includes <${header}>, a hosted header\n")
    endif()
  endforeach()
endforeach()

# What the core's objects define among themselves.
set(core_defined "")
set(pairs ${objects})
while(pairs)
  list(POP_FRONT pairs source object)
  object_symbols(${object} --defined-only defined)
  list(APPEND core_defined ${defined})
endwhile()

set(pairs ${objects})
while(pairs)
  list(POP_FRONT pairs source object)
  object_symbols(${object} -u undefined)
  foreach(symbol ${undefined})
    if(NOT symbol IN_LIST core_defined AND NOT symbol IN_LIST system_interface AND NOT symbol IN_LIST compiler_calls)
      string(APPEND failed "${source} needs ${symbol}, which is no part of the system layer\n")
    endif()
  endforeach()
endwhile()

if(failed)
  message(FATAL_ERROR "The core is not freestanding:\n${failed}")
endif()
message(STATUS "The core builds freestanding for 32-bit x86 and needs only the system layer (${system_interface})")
