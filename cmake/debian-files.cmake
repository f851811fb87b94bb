# Run by CPack on the files to be packed, before the package is made: what
# Debian asks of a package's files (lintian checks them, in .ci/run).
# - The manual pages compressed, as Debian keeps them (gzip -9n: no name
#   or time in the file, so that the package is the same each time).
# - In usr/share/doc/ruxdoc: the licence as Debian's machine-readable
#   copyright file (made from LICENSE, which it replaces there), and the
#   changelog of this native package, compressed.
# - Every file 0644 and every folder 0755, whatever the umask of the
#   build; the programs 0755.
set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(doc ${root}/share/doc/${CPACK_PACKAGE_NAME})

file(GLOB pages ${root}/share/man/man1/*.1)
foreach(page ${pages})
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${page} failed")
  endif()
endforeach()

# copyright: the MIT licence's text, which Debian's format names Expat,
# each line after one blank, an empty line as " .".
file(READ ${CPACK_RUXDOC_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "Copyright \\(c\\) ([0-9]+) ([^\n]+)\n\n(Permission is hereby granted.*)$")
  message(FATAL_ERROR "LICENSE is not the MIT licence this script knows")
endif()
set(year ${CMAKE_MATCH_1})
set(holder ${CMAKE_MATCH_2})
string(STRIP "${CMAKE_MATCH_3}" terms)
string(REGEX REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REGEX REPLACE "\n" "\n " terms "${terms}")
file(WRITE ${doc}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${year} ${holder}\n"
     "License: Expat\n"
     "\n"
     "License: Expat\n"
     " ${terms}\n")
file(REMOVE ${doc}/LICENSE)

# changelog.gz: a native package's changelog (its version has no Debian
# revision), in Debian's format; one entry, for this version.
file(WRITE ${doc}/changelog
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n"
     "\n"
     "  * Release ${CPACK_PACKAGE_VERSION}: ruxdoc lists documents, ruxpack makes them.\n"
     "\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${CPACK_RUXDOC_RELEASE_DATE}\n")
execute_process(COMMAND gzip -9nf ${doc}/changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES true ${root}/*)
foreach(path ${files})
  if(IS_DIRECTORY ${path} OR path MATCHES "/bin/[^/]+$")
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                   WORLD_EXECUTE)
  else()
    file(CHMOD ${path} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
