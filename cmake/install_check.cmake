# Installs the build into a fresh folder and checks that everything is
# there: both programs, their manual pages, the guide, the sample
# document and the bash completion.
#   cmake -DBUILD=... -DPREFIX=... -P install_check.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
include(GNUInstallDirs)
foreach(file ${CMAKE_INSTALL_BINDIR}/ruxdoc ${CMAKE_INSTALL_BINDIR}/ruxpack
             ${CMAKE_INSTALL_MANDIR}/man1/ruxdoc.1 ${CMAKE_INSTALL_MANDIR}/man1/ruxpack.1
             share/doc/ruxdoc/guide.txt share/doc/ruxdoc/RUX.D0C
             share/bash-completion/completions/ruxdoc share/bash-completion/completions/ruxpack)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "${file} is not installed")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
