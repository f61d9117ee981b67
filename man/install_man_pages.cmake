# Runs at install time (`cmake --install`, and CPack when it packages), so
# the pages name the examples folder under the prefix of that very install:
# /usr for the package, /usr/local or ~/.local for an install by hand.
# The pages are compressed with gzip -9n (no name or time stamp, so the same
# page makes the same bytes), as Debian's policy asks; mosaix2 and vinedex2
# are symbolic links to the pages of mosaix and vinedex.
#
# REQUIRES: VISTARELLE_MAN_SOURCE_DIR, VISTARELLE_MAN_BINARY_DIR,
# VISTARELLE_VERSION, VISTARELLE_DATADIR, VISTARELLE_MANDIR (the last two
# relative to the prefix), set by the install code before this script.

set(PROJECT_VERSION "${VISTARELLE_VERSION}")
set(CMAKE_INSTALL_FULLDATADIR "${CMAKE_INSTALL_PREFIX}/${VISTARELLE_DATADIR}")
set(VISTARELLE_EXAMPLES_DIR "${CMAKE_INSTALL_FULLDATADIR}/vistarelle/examples")

set(stage "${VISTARELLE_MAN_BINARY_DIR}/install-man1")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
foreach(page mosaix vinedex wmosaix)
  configure_file("${VISTARELLE_MAN_SOURCE_DIR}/${page}.1.in" "${stage}/${page}.1" @ONLY)
  execute_process(COMMAND gzip -9n "${stage}/${page}.1" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip -9n ${stage}/${page}.1 failed: ${rc}")
  endif()
endforeach()
file(CREATE_LINK mosaix.1.gz "${stage}/mosaix2.1.gz" SYMBOLIC)
file(CREATE_LINK vinedex.1.gz "${stage}/vinedex2.1.gz" SYMBOLIC)

file(INSTALL
  "${stage}/mosaix.1.gz" "${stage}/mosaix2.1.gz"
  "${stage}/vinedex.1.gz" "${stage}/vinedex2.1.gz"
  "${stage}/wmosaix.1.gz"
  DESTINATION "${CMAKE_INSTALL_PREFIX}/${VISTARELLE_MANDIR}/man1")
