# The table of the listing's kernels, expand/kernels.def, as CMake reads
# it: rux_kernels, every kernel's name in the table's order;
# rux_kernel_architecture_NAME, the target it is built for (any: every
# one); and rux_target_kernels, those this build's target has.
file(STRINGS ${PROJECT_SOURCE_DIR}/expand/kernels.def rux_kernel_lines REGEX "^RUX_KERNEL\\(")
set(rux_kernels "")
foreach(line ${rux_kernel_lines})
  if(NOT line MATCHES "^RUX_KERNEL\\(([a-z0-9_]+), ([a-z0-9_]+), ([0-9]+), \"")
    message(FATAL_ERROR "expand/kernels.def: cannot read: ${line}")
  endif()
  list(APPEND rux_kernels ${CMAKE_MATCH_1})
  set(rux_kernel_architecture_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

# The target's architecture by the table's names; the kernels are built
# by GCC and Clang only (their intrinsics and target attributes).
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" rux_processor)
if(rux_processor MATCHES "^(x86_64|amd64|x64)$")
  set(rux_architecture x86_64)
elseif(rux_processor MATCHES "^(aarch64|arm64)$")
  set(rux_architecture aarch64)
else()
  set(rux_architecture "${rux_processor}")
endif()
if(RUXDOC_DOS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(rux_architecture "none")
endif()
set(rux_target_kernels "")
foreach(kernel ${rux_kernels})
  if(rux_kernel_architecture_${kernel} STREQUAL rux_architecture OR rux_kernel_architecture_${kernel} STREQUAL "any")
    list(APPEND rux_target_kernels ${kernel})
  endif()
endforeach()

# RUXDOC_FAST_PATH must be auto or a kernel this target has; a kernel of
# another target is an error that names the ways this one has.
function(rux_check_fast_path value)
  set(ways auto ${rux_target_kernels})
  if(value IN_LIST ways)
    return()
  endif()
  string(REPLACE ";" ", " ways_text "${ways}")
  if(value IN_LIST rux_kernels)
    if(RUXDOC_DOS)
      set(target "an MS-DOS build, whose polled keyboard never lets the fast path run")
    elseif(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
      set(target "a build with ${CMAKE_CXX_COMPILER_ID}, which builds no kernel")
    else()
      set(target "a build for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    message(FATAL_ERROR "RUXDOC_FAST_PATH=${value}: the ${value} kernel is built for "
                        "${rux_kernel_architecture_${value}} targets, and this is ${target}. "
                        "Its fast path can be: ${ways_text}.")
  endif()
  message(FATAL_ERROR "RUXDOC_FAST_PATH=${value} names no way of the fast path: it can be ${ways_text} "
                      "(the kernels are listed in expand/kernels.def).")
endfunction()
