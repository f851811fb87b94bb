# Installs the build into a fresh folder and checks that exactly what the
# system's users need is there:
# - posix: both programs, their manual pages, the guide, the sample
#   document, the licence and the bash completion;
# - win32: ruxdoc.exe and ruxpack.exe in bin\ (stripped in a Release
#   build, STRIPPED, as NM tells),
#   the guide, the sample and LICENSE.txt in doc\, and nothing else;
# - dos: RUXDOC.COM, the sample document RUX.D0C and LICENSE.TXT side by
#   side, and nothing else.
#   cmake -DBUILD=... -DPREFIX=... -DSYSTEM=posix|win32|dos [-DNM=... -DSTRIPPED=1] -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
if(SYSTEM STREQUAL "win32")
  set(files bin/ruxdoc.exe bin/ruxpack.exe doc/RUX.D0C doc/guide.txt doc/LICENSE.txt)
elseif(SYSTEM STREQUAL "dos")
  set(files LICENSE.TXT RUX.D0C RUXDOC.COM)
else()
  include(GNUInstallDirs)
  set(files ${CMAKE_INSTALL_BINDIR}/ruxdoc ${CMAKE_INSTALL_BINDIR}/ruxpack
            ${CMAKE_INSTALL_MANDIR}/man1/ruxdoc.1 ${CMAKE_INSTALL_MANDIR}/man1/ruxpack.1
            share/doc/ruxdoc/guide.txt share/doc/ruxdoc/RUX.D0C share/doc/ruxdoc/LICENSE
            share/bash-completion/completions/ruxdoc share/bash-completion/completions/ruxpack)
endif()
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT files)
if(NOT installed STREQUAL files)
  string(REPLACE ";" "\n  " installed "${installed}")
  string(REPLACE ";" "\n  " files "${files}")
  message(FATAL_ERROR "installed:\n  ${installed}\nand not:\n  ${files}")
endif()
if(SYSTEM STREQUAL "win32" AND STRIPPED)
  foreach(program ruxdoc ruxpack)
    execute_process(COMMAND ${NM} ${PREFIX}/bin/${program}.exe OUTPUT_VARIABLE symbols ERROR_VARIABLE symbols)
    if(NOT symbols MATCHES "no symbols")
      message(FATAL_ERROR "${program}.exe is not stripped")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${PREFIX})
