# The Debian package: `cpack -G DEB` in the build folder, after the build. Its
# dependencies come from the libraries the binary links (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorbel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "capture the screen, the active window or a selection as a JPEG file")
set(CPACK_PACKAGE_DESCRIPTION
  "Quorbel is a small, fast screen-capture utility. It captures the entire screen, the\n\
active window or a rectangle dragged on a frozen picture of the screen, puts the picture\n\
on the clipboard and writes it as a JPEG file with the first free number, from its\n\
window or from the command line (quorbel --capture screen).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quorbel developers")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
