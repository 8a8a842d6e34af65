# The Debian package, built by CPack from the install rules (dist/): `cpack -G DEB` in a build
# folder, or `cmake --workflow --preset package`.
set(CPACK_PACKAGE_NAME vivev)
set(CPACK_PACKAGE_VENDOR "Tessora")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tessora Vivev developers <vivev@tessora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "utility for Tessora Vivev USB security tokens")
# The long description keeps Debian's 80 columns: CPack indents each line as it stands.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A Tessora Vivev token holds a flash drive, with a read-only CD-ROM partition"
  "and a removable disk partition, and a smart card in one housing."
  ""
  "This package lists the plugged tokens and shows their properties, formats the"
  "flash partition, writes an ISO image into the CD-ROM partition and changes its"
  "size, from a desktop window (vivev-gui) or the command line (vivev). Writing"
  "the image and resizing need the token's administrator PIN, checked on its"
  "smart card through the PC/SC service."
  ""
  "vivev-sim serves simulated tokens, for trying the utility without one.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps names the libraries' packages; the administrator PIN check needs the PC/SC service.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Maintainer scripts only apply udev rules at once; without rules there is nothing for them to do.
if(EXISTS ${CMAKE_SOURCE_DIR}/dist/udev/CMakeLists.txt)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_SOURCE_DIR}/dist/debian/postinst ${CMAKE_SOURCE_DIR}/dist/debian/postrm)
endif()

# Copyright and changelog, where Debian and most distributions look for them.
execute_process(COMMAND date -u -R -d ${VIVEV_RELEASE_DATE}
                OUTPUT_VARIABLE VIVEV_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
configure_file(${CMAKE_SOURCE_DIR}/dist/debian/changelog.in ${CMAKE_BINARY_DIR}/dist/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/dist/changelog COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${CMAKE_SOURCE_DIR}/dist/debian/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
