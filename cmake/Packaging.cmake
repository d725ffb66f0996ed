# The installed layout, which debian/ packages as it stands.
#
# bin/tarnwick sits beside share/tarnwick/files, where the program finds its
# icon. The Debian tools compress the manual page and install the changelog
# and the copyright file themselves.

include(GNUInstallDirs)

# Directories are 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The package's version is the program's: the changelog's latest entry must be
# for the version being built.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/changelog)
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog _changelog_head LIMIT_COUNT 1)
if(NOT _changelog_head MATCHES "^tarnwick \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog does not start with an entry for ${PROJECT_VERSION}")
endif()

# The manual page names the version.
configure_file(packaging/tarnwick.1 tarnwick.1 @ONLY)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES files/icon.ico DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/files)
install(FILES packaging/tarnwick-network-link.kml DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick)
install(FILES packaging/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES packaging/tarnwick.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES packaging/org.example.tarnwick.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tarnwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
