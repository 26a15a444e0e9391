# Installation and the Debian package. `cmake --install` puts parvex-cli (and
# the dialog with its desktop entry and icon, when Qt was found) under the
# prefix with the manual page; `cpack -G DEB` in the build folder makes a
# package whose dependencies dpkg-shlibdeps reads off the binaries.
include(GNUInstallDirs)

install(TARGETS parvex-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Debian installs manual pages compressed.
set(PARVEX_MAN_GZ ${CMAKE_BINARY_DIR}/parvex-cli.1.gz)
add_custom_command(OUTPUT ${PARVEX_MAN_GZ}
                   COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/docs/parvex-cli.1 > ${PARVEX_MAN_GZ}
                   DEPENDS ${CMAKE_SOURCE_DIR}/docs/parvex-cli.1 VERBATIM)
add_custom_target(parvex-manpage ALL DEPENDS ${PARVEX_MAN_GZ})
install(FILES ${PARVEX_MAN_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET parvex)
  install(TARGETS parvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/ui/parvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/ui/parvex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

set(CPACK_PACKAGE_NAME parvex)
set(CPACK_PACKAGE_VENDOR "Parvex")
set(CPACK_PACKAGE_CONTACT "Parvex developers <parvex@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sieve for k*2^n+-1 prime searches (twins, chains, Multi-Math forms)")
set(CPACK_PACKAGE_DESCRIPTION
    "Parvex removes every candidate (k, n) of a box whose numbers k*2^n+-1 and neighbours have a small prime factor, and writes the survivors for primality testers. parvex-cli is the command line; parvex the desktop dialog.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY parvex)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
