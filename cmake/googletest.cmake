# GoogleTest: the system's package on a native build; for a cross build,
# built here from Debian's sources (package googletest), no download.

# Listing a test program's tests starts it; under wine that can take a
# few seconds. The callers give ${discovery} to gtest_discover_tests,
# which also gives each test its time limit.
set(discovery DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${rux_test_timeout})

if(TARGET GTest::gtest_main)
  return() # included already
endif()
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest REQUIRED)
  return()
endif()

set(RUXDOC_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${RUXDOC_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${RUXDOC_GTEST_SOURCE} (apt-get install googletest)")
endif()
block()
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  set(BUILD_SHARED_LIBS OFF)
  # GoogleTest is built with its own flags, not the project's warnings.
  string(REPLACE "-Werror" "" CMAKE_CXX_FLAGS "${CMAKE_CXX_FLAGS}")
  add_subdirectory(${RUXDOC_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endblock()
foreach(target gtest gtest_main)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
endforeach()

# Make the wine prefix now: the first start of wine takes longer than
# listing a test program's tests may. (qemu-user needs nothing made.)
set(rux_emulator_program "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 rux_emulator_program)
endif()
if(rux_emulator_program MATCHES "wine-run$")
  message(STATUS "Preparing ${CMAKE_CROSSCOMPILING_EMULATOR}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Cannot start ${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
endif()
