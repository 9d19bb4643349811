# Installation and the Debian package: the door, grdv-record, their manual
# pages, the README and docs/, the door's home files as examples, and the
# sample node with the two scripts that try the door on it.
#
#   cmake --install build --prefix "$HOME/.local"    (/usr/local: as root)
#   cd build && cpack -G DEB
include(GNUInstallDirs)

# The binaries say which package they came from (grendavo --version).
target_compile_definitions(grendavo PRIVATE GRENDAVO_PACKAGE_VERSION="${PROJECT_VERSION}")

install(TARGETS grendavo grdv-record RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Manual pages go in compressed, as Debian keeps them (gzip -n: no name or
# time stamp inside, so the same page gives the same bytes).
set(GRENDAVO_MAN_PAGES grendavo.1 grdv-record.1)
set(GRENDAVO_MAN_GZ)
foreach(page IN LISTS GRENDAVO_MAN_PAGES)
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND GRENDAVO_MAN_GZ ${gz})
endforeach()
add_custom_target(grendavo_man ALL DEPENDS ${GRENDAVO_MAN_GZ})
install(FILES ${GRENDAVO_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The examples are the door's home alone, the files a sysop copies and
# edits: GRDV.CFG, the host's lists in ctl/ and the text screens. Nothing
# there says who a caller is or which handles are taken, so a copy into a
# home or a node changes neither: the sample node's record, drop file and
# USERSXI.BBS stay with the sample.
set(GRENDAVO_HOME_EXAMPLES GRDV.CFG VPHONE.TXT DPHONE.TXT IPHONE.TXT handle.txt bday.txt)
list(TRANSFORM GRENDAVO_HOME_EXAMPLES PREPEND ${PROJECT_SOURCE_DIR}/sample/node/)
install(FILES ${GRENDAVO_HOME_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/sample/node/ctl/PHONENUM.CTL
              ${PROJECT_SOURCE_DIR}/sample/node/ctl/TRASHCAN.CTL
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/ctl)
# The sample: the node as a host would leave it for a caller, and
# run-sample and serve, which run the door on a fresh copy of it (they
# find it beside themselves, as in the source tree).
install(PROGRAMS ${PROJECT_SOURCE_DIR}/sample/run-sample ${PROJECT_SOURCE_DIR}/sample/serve
        DESTINATION ${CMAKE_INSTALL_DATADIR}/grendavo/sample)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sample/node/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/grendavo/sample/node)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The sysop's reference that grendavo(1) points to, beside the README.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
        FILES_MATCHING PATTERN "*.md")
# The licence is the package's copyright file, where Debian looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(CPACK_PACKAGE_NAME grendavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Grendavo")
set(CPACK_PACKAGE_CONTACT "Grendavo maintainers <grendavo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "caller-screening door for bulletin board systems")
set(CPACK_PACKAGE_DESCRIPTION
    "Grendavo is a door that a BBS host runs for the caller on line. It checks\n\
the caller's voice and data phone numbers in EXITINFO.BBS against their\n\
form and the host's list of banned numbers, asks for a handle and a birth\n\
date when told to, clears an access flag, and writes the changes back for\n\
the host. The caller's link is a serial device, a passed socket, standard\n\
input and output, or a TCP connection to the host. grdv-record shows and\n\
sets the record's fields and the handles of USERSXI.BBS.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY grendavo)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# dpkg-shlibdeps reads the libraries the binaries need (libc6, libstdc++6,
# libgcc-s1) with their minimum versions; without it, name them plainly.
find_program(GRENDAVO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(GRENDAVO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

if(GRENDAVO_BUILD_TESTS)
  add_test(NAME InstallTree.FilesManualPagesAndPackage
           COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${PROJECT_BINARY_DIR} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DSCRATCH=${PROJECT_BINARY_DIR}/install-check -DVERSION=${PROJECT_VERSION}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstall.cmake)
  set_tests_properties(InstallTree.FilesManualPagesAndPackage PROPERTIES TIMEOUT 120 LABELS install)
  add_test(NAME BuildTree.TestCommandIsParallelAndNeedsGoogleTest
           COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DSCRATCH=${PROJECT_BINARY_DIR}/test-command-check
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckTestCommand.cmake)
  set_tests_properties(BuildTree.TestCommandIsParallelAndNeedsGoogleTest PROPERTIES TIMEOUT 120 LABELS install)
endif()
