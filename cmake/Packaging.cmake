# Installed layout and the Debian package.
#
# bin/tarnwick sits beside share/tarnwick/files, where the program finds its
# icon. `make package` (packaging/build-deb.sh) builds this with Debian's
# hardening flags; CPack then strips the binary into a -dbgsym package.

include(GNUInstallDirs)

set(TARNWICK_MAINTAINER "Tarnwick developers <tarnwick@example.org>")
set(TARNWICK_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/tarnwick)

# Directories in the package are 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package's changelog must be the entry for the version being built.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS packaging/changelog)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^tarnwick \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry for ${PROJECT_VERSION}")
endif()

# Debian ships man pages and changelogs compressed with gzip -9n: no name and
# no time stamp in the header, so that the same text gives the same bytes.
function(tarnwick_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
# The manual page names the version.
configure_file(packaging/tarnwick.1 tarnwick.1 @ONLY)
tarnwick_gzip(${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz)
tarnwick_gzip(${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_target(tarnwick_compressed_docs ALL
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES files/icon.ico DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/files)
install(FILES packaging/tarnwick-network-link.kml DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick)
install(FILES packaging/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/tarnwick.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/org.example.tarnwick.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz packaging/copyright DESTINATION ${TARNWICK_DOCDIR})
# The lintian override answers a hint that lintian 2.119 and later give
# (Debian 13 on). Debian 12's lintian neither gives it nor knows its tag, and
# fails a package that overrides an unknown tag (alien-tag, an error that no
# override silences). packaging/build-deb.sh asks the builder's lintian, as a
# package is built for its builder's release.
option(TARNWICK_LINTIAN_OVERRIDE "Ship the lintian override for the missing homepage" OFF)
if(TARNWICK_LINTIAN_OVERRIDE)
  install(FILES packaging/tarnwick.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnwick)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_CONTACT "${TARNWICK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Serves a live GPS position as KML to a mapping application")
# Lines of at most 80 characters; CPack indents them as the control file wants.
set(CPACK_PACKAGE_DESCRIPTION "\
Tarnwick puts a live position into a KML mapping application on the same
computer, such as Google Earth. It serves one KML document over HTTP on the
loopback interface, http://127.0.0.1:8888/tarnwick.kml, and keeps it up to
date from one of two sources, chosen at each start:

 - a USB GPS receiver that speaks NMEA 0183 over a serial port;
 - a phone running the companion app Tarnwick Mobile, which scans a QR code
   of a pairing link and posts its own KML documents to it over the local
   network.

The package also ships a KML network-link file that a mapping application
opens to reload the feed every two seconds.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without it Qt falls back to X11 (XWayland) in a Wayland session, with a warning.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
# CPack hands CPACK_* variables on to these scripts.
set(CPACK_TARNWICK_SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/StripNotes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepairDbgsym.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
