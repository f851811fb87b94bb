# Installs the build into a fresh folder and checks that exactly what the
# system's users need is there:
# - posix: the programs (ruxdoc, ruxpack, ruxcat, and the scripts
#   ruxgrep and ruxless, executable), their manual pages, the guide, the
#   sample document, the licence and the bash completion, and the page
#   ruxdoc.html where the build has it (PAGE);
# - win32: ruxdoc.exe, ruxpack.exe and ruxcat.exe in bin\ (stripped in a
#   Release build, STRIPPED, as NM tells),
#   the guide, the sample and LICENSE.txt in doc\, and nothing else;
# - dos: RUXDOC.COM, the sample document RUX.D0C and LICENSE.TXT side by
#   side, and nothing else;
# - wasm: the page ruxdoc.html, and nothing else.
#   cmake -DBUILD=... -DPREFIX=... -DSYSTEM=posix|win32|dos|wasm [-DNM=... -DSTRIPPED=1] [-DPAGE=ON]
#         -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(SYSTEM STREQUAL "win32")
  set(programs ruxdoc ruxpack ruxcat)
  set(files bin/ruxdoc.exe bin/ruxpack.exe bin/ruxcat.exe doc/RUX.D0C doc/guide.txt doc/LICENSE.txt)
elseif(SYSTEM STREQUAL "dos")
  set(files LICENSE.TXT RUX.D0C RUXDOC.COM)
elseif(SYSTEM STREQUAL "wasm")
  set(files share/doc/ruxdoc/ruxdoc.html)
else()
  include(GNUInstallDirs)
  set(programs ruxdoc ruxpack ruxcat ruxgrep ruxless)
  set(files share/doc/ruxdoc/guide.txt share/doc/ruxdoc/RUX.D0C share/doc/ruxdoc/LICENSE)
  foreach(program ${programs})
    list(APPEND files ${CMAKE_INSTALL_BINDIR}/${program} ${CMAKE_INSTALL_MANDIR}/man1/${program}.1
                      share/bash-completion/completions/${program})
  endforeach()
  if(PAGE)
    list(APPEND files share/doc/ruxdoc/ruxdoc.html)
  endif()
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT files)
if(NOT installed STREQUAL files)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " files "${files}")
  message(FATAL_ERROR "installed:\n  ${installed}\nand not:\n  ${files}")
endif()
if(SYSTEM STREQUAL "posix")
  foreach(program ${programs})
    execute_process(COMMAND test -x ${PREFIX}/${CMAKE_INSTALL_BINDIR}/${program} RESULT_VARIABLE not_executable)
    if(not_executable)
      message(FATAL_ERROR "${program} is installed, but not executable")
    endif()
  endforeach()
endif()
if(SYSTEM STREQUAL "win32" AND STRIPPED)
  foreach(program ${programs})
    execute_process(COMMAND ${NM} ${PREFIX}/bin/${program}.exe OUTPUT_VARIABLE symbols ERROR_VARIABLE symbols)
    if(NOT symbols MATCHES "no symbols")
      message(FATAL_ERROR "${program}.exe is not stripped")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${PREFIX})
