# The Debian package of the Qt edition, made by CPack from the install rules of src/app/qt:
#   cmake --build <dir> --target package      ->  <dir>/kestrova_<version>_<arch>.deb
# Its dependencies on the libraries the program links (Qt 6 WebEngine, libcurl, libmosquitto,
# libcups, OpenSSL) come from dpkg-shlibdeps; the Qt platform plugins, which it only loads at
# run time, are named here.
# A package of a sandbox build carries the sandbox's CA and loopback endpoints: its version
# says so ("~sandbox" also sorts it below the release of the same number).
set(KESTROVA_PACKAGE_MAINTAINER "Kestrova desktop maintainers" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrova)
set(CPACK_PACKAGE_VENDOR "Kestrova")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
if(NOT KESTROVA_DEPLOYMENT STREQUAL "production")
  set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}~${KESTROVA_DEPLOYMENT}")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Counter-PC companion for restaurants: admin web app and receipt printing")
set(CPACK_PACKAGE_DESCRIPTION
  "Kestrova runs on the counter PC of a restaurant: it shows the ordering platform's admin web\n"
  "application and prints the receipts of new orders on the kitchen and counter printers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KESTROVA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Without a platform plugin (xcb, wayland) no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
