# The page ruxdoc.html beside the POSIX build: the project built again for
# WebAssembly (cmake/wasm32.cmake) in page/ of this build, whenever this
# one is built, and installed with the guide (so also into the Debian
# package). RUXDOC_PAGE=auto builds it where clang builds and links a
# WebAssembly module with the C++ library (packages clang, lld, wasi-libc,
# libc++-14-dev-wasm32, libc++abi-14-dev-wasm32), and says why not
# elsewhere; ON requires it; OFF leaves it out.
set(RUXDOC_PAGE auto CACHE STRING "Build the page ruxdoc.html: auto (where clang can), ON or OFF")
set(rux_page_found OFF)
if(RUXDOC_PAGE)
  set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/page_probe)
  file(MAKE_DIRECTORY ${probe})
  file(WRITE ${probe}/probe.cc "#include <string>\nextern \"C\" __attribute__((export_name(\"f\"))) unsigned long f() { return std::to_string(f()).size(); }\n")
  find_program(RUXDOC_WASM_CLANG NAMES clang++)
  find_program(RUXDOC_WASM_LD NAMES wasm-ld wasm-ld-14)
  set(why "clang++ or wasm-ld is missing (packages clang, lld)")
  if(RUXDOC_WASM_CLANG AND RUXDOC_WASM_LD)
    execute_process(COMMAND ${RUXDOC_WASM_CLANG} --target=wasm32-wasi --sysroot=/usr -fno-exceptions -c ${probe}/probe.cc
                            -o ${probe}/probe.o
                    RESULT_VARIABLE compiled OUTPUT_QUIET ERROR_QUIET)
    set(why "clang++ cannot compile for wasm32-wasi (packages wasi-libc, libc++-14-dev-wasm32)")
    if(compiled EQUAL 0)
      execute_process(COMMAND ${RUXDOC_WASM_LD} --no-entry ${probe}/probe.o -o ${probe}/probe.wasm -L/usr/lib/wasm32-wasi
                              -lc++ -lc++abi -lc
                      RESULT_VARIABLE linked OUTPUT_QUIET ERROR_QUIET)
      set(why "wasm-ld cannot link a module with WASI's C and C++ libraries (packages wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32)")
      if(linked EQUAL 0)
        set(rux_page_found ON)
      endif()
    endif()
  endif()
  if(NOT rux_page_found)
    if(RUXDOC_PAGE STREQUAL "auto")
      message(STATUS "ruxdoc.html is not built: ${why}")
    else()
      message(FATAL_ERROR "RUXDOC_PAGE=${RUXDOC_PAGE}, but ${why}")
    endif()
  endif()
endif()
set(RUXDOC_HAVE_PAGE ${rux_page_found})
if(NOT rux_page_found)
  return()
endif()

include(ExternalProject)
set(rux_page ${PROJECT_BINARY_DIR}/page/ruxdoc.html)
ExternalProject_Add(ruxdoc_page
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/page
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/wasm32.cmake -DCMAKE_BUILD_TYPE=Release
             -DRUXDOC_REFERENCE=
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${rux_page})
install(FILES ${rux_page} DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${PROJECT_SOURCE_DIR}/cmake/page_test.cmake)
if(RUXDOC_TESTS)
  rux_page_test(${rux_page} $<TARGET_FILE:ruxdoc> ${RUXDOC_GUIDE_DOC})
endif()
# The screenshot of the page listing the guide, docs/ruxdoc-html.png, and
# what it shows, docs/ruxdoc-html.txt, which the page's test compares
# with what the page shows now: made anew by this target.
add_custom_target(page_screenshot
  COMMAND ${RUXDOC_PYTHON} ${PROJECT_SOURCE_DIR}/tests/page/page_test.py --page ${rux_page}
          --ruxdoc $<TARGET_FILE:ruxdoc> --guide ${RUXDOC_GUIDE_DOC} --work ${PROJECT_BINARY_DIR}/page_screenshot
          --write-screenshot ${PROJECT_SOURCE_DIR}/docs/ruxdoc-html.png
  DEPENDS ruxdoc_page ruxdoc guide_document
  VERBATIM)
