# Installs the build into a scratch prefix and packs it, then checks that
# every file a sysop relies on is where the manual says, that the manual
# pages render without a warning, and that the Debian package says what it
# is. Run by ctest:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DSCRATCH=... -DVERSION=... -P CheckInstall.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${SCRATCH})
set(prefix ${SCRATCH}/prefix)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(expected
    bin/grendavo
    bin/grdv-record
    share/man/man1/grendavo.1.gz
    share/man/man1/grdv-record.1.gz
    share/doc/grendavo/README.md
    share/doc/grendavo/docs/exit-codes.md
    share/doc/grendavo/docs/files.md
    share/doc/grendavo/docs/hosts.md
    share/doc/grendavo/docs/link.md
    share/doc/grendavo/docs/run-log.md
    share/doc/grendavo/docs/sample.md
    share/doc/grendavo/docs/steps.md
    share/doc/grendavo/copyright
    share/doc/grendavo/examples/GRDV.CFG
    share/doc/grendavo/examples/ctl/PHONENUM.CTL
    share/doc/grendavo/examples/ctl/TRASHCAN.CTL
    share/doc/grendavo/examples/VPHONE.TXT
    share/doc/grendavo/examples/DPHONE.TXT
    share/doc/grendavo/examples/IPHONE.TXT
    share/doc/grendavo/examples/handle.txt
    share/doc/grendavo/examples/bday.txt
    share/grendavo/sample/run-sample
    share/grendavo/sample/serve
    share/grendavo/sample/node/EXITINFO.BBS
    share/grendavo/sample/node/dorinfo1.def
    share/grendavo/sample/node/GRDV.CFG
    share/grendavo/sample/node/ctl/USERSXI.BBS)
foreach(f IN LISTS expected)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
# Nothing a sysop copies from the examples says who a caller is or which
# handles are taken: no record, no drop file, no USERSXI.BBS, in any
# letter case.
file(GLOB_RECURSE examples RELATIVE ${prefix}/share/doc/grendavo/examples
     ${prefix}/share/doc/grendavo/examples/*)
foreach(f IN LISTS examples)
  get_filename_component(name ${f} NAME)
  string(TOUPPER ${name} upper)
  if(upper MATCHES "^(EXITINFO\\.BBS|USERSXI\\.BBS|DORINFO.*\\.DEF|DOOR32\\.SYS|.*\\.BBS)$")
    message(FATAL_ERROR "the examples hold ${f}: copied into a home or a node it would decide "
                        "who the caller is or which handles are taken")
  endif()
endforeach()
# The sample's scripts run from the installed tree, on a copy of the
# installed node: the local run below types every answer on the keyboard.
foreach(script run-sample serve)
  execute_process(COMMAND test -x ${prefix}/share/grendavo/sample/${script} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "share/grendavo/sample/${script} is not executable")
  endif()
endforeach()
file(WRITE ${SCRATCH}/keys "6125550100YZorro\rY070476Y")
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${SCRATCH}
                        ${prefix}/share/grendavo/sample/run-sample ${prefix}/bin/grendavo
                INPUT_FILE ${SCRATCH}/keys OUTPUT_VARIABLE sample_run ERROR_VARIABLE sample_run
                RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0 OR NOT sample_run MATCHES "grendavo ended with exit code 0\n"
   OR NOT sample_run MATCHES "data 612-555-0100, handle 'Zorro', birth date '07-04-76'")
  message(FATAL_ERROR "run-sample from the install tree: ${rc}\n${sample_run}")
endif()
# The copyright file is the licence, word for word.
file(READ ${prefix}/share/doc/grendavo/copyright copyright)
file(READ ${SOURCE_DIR}/LICENSE licence)
if(NOT copyright STREQUAL licence OR NOT licence MATCHES "Copyright \\(c\\) 2026 The Grendavo developers")
  message(FATAL_ERROR "share/doc/grendavo/copyright is not the LICENSE file")
endif()
# The installed door answers --version with the package version.
execute_process(COMMAND ${prefix}/bin/grendavo --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^Grendavo 1\\.00c \\(package ${VERSION}\\)\n$")
  message(FATAL_ERROR "grendavo --version: ${rc} ${version}")
endif()

find_program(MAN man)
if(MAN)
  foreach(page grendavo.1.gz grdv-record.1.gz)
    execute_process(COMMAND ${MAN} --warnings -l ${prefix}/share/man/man1/${page}
                    OUTPUT_QUIET ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page}: ${rc} ${warnings}")
    endif()
  endforeach()
endif()

find_program(DPKG_DEB dpkg-deb)
set(CPACK ${CMAKE_CPACK_COMMAND})
if(NOT DPKG_DEB OR NOT CPACK)
  message(STATUS "no dpkg-deb or cpack: the package is not checked")
  return()
endif()
execute_process(COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${SCRATCH}/deb
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${out}")
endif()
file(GLOB debs ${SCRATCH}/deb/grendavo_${VERSION}_*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one grendavo_${VERSION}_*.deb, got: ${debs}")
endif()
foreach(field Package:grendavo Version:${VERSION} Section:comm)
  string(REPLACE ":" ";" pair ${field})
  list(GET pair 0 name)
  list(GET pair 1 want)
  execute_process(COMMAND ${DPKG_DEB} --field ${debs} ${name} OUTPUT_VARIABLE got
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "package ${name}: '${got}', expected '${want}'")
  endif()
endforeach()
foreach(name Maintainer Description Depends)
  execute_process(COMMAND ${DPKG_DEB} --field ${debs} ${name} OUTPUT_VARIABLE got)
  if(got STREQUAL "")
    message(FATAL_ERROR "package has no ${name}")
  endif()
endforeach()
execute_process(COMMAND ${DPKG_DEB} --field ${debs} Depends OUTPUT_VARIABLE depends)
if(NOT depends MATCHES "libc6")
  message(FATAL_ERROR "package Depends lacks libc6: ${depends}")
endif()
execute_process(COMMAND ${DPKG_DEB} --contents ${debs} OUTPUT_VARIABLE contents)
foreach(f IN LISTS expected)
  if(NOT contents MATCHES "\\./usr/${f}\n")
    message(FATAL_ERROR "package lacks /usr/${f}")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
