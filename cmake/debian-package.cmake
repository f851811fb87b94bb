# The Debian package, made in the build by `cpack -G DEB`:
# ruxdoc_VERSION_ARCH.deb with the programs (stripped) and the scripts
# ruxgrep and ruxless, their manual pages (compressed, as Debian keeps
# them), the guide and the sample document, the bash completion, the
# copyright file and the changelog, installed under /usr; its
# dependencies worked out by dpkg-shlibdeps (package dpkg-dev). lintian
# finds no error in it (.ci/run).
set(RUXDOC_PACKAGE_MAINTAINER "ruxdoc developers <ruxdoc@localhost.invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ruxdoc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${RUXDOC_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list and make compressed text documents")
set(CPACK_PACKAGE_DESCRIPTION
    "ruxdoc lists compressed text documents on a terminal, into a file or to\n"
    "a printer, byte for byte as the old MS-DOS lister of the format did: the\n"
    "same command-line words, the same pages of 66 lines, the same Escape\n"
    "key. ruxpack makes such documents, at the shortest size there is.\n"
    "ruxcat, ruxgrep and ruxless list, search and page them as zcat, zgrep\n"
    "and zless do.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # ruxdoc_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ruxless is less on the documents' text; ruxgrep needs grep, which every
# Debian system has.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS less)
set(CPACK_RUXDOC_SOURCE_DIR ${PROJECT_SOURCE_DIR})
# The changelog's date: this version's release.
set(CPACK_RUXDOC_RELEASE_DATE "Mon, 21 Dec 2026 00:00:00 +0000")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian-files.cmake)
include(CPack)
