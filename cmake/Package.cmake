# The Debian package: `cpack --preset deb` in a configured release tree (or `cpack -G DEB` in any
# build tree) packs what Install.cmake installs, under /usr. Its dependencies are worked out by
# dpkg-shlibdeps from the libraries the shipped files link, never listed by hand.
set(CPACK_PACKAGE_NAME glyphora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quelbrin Systems")
set(CPACK_PACKAGE_CONTACT "${GLYPHORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SVG image-decoder plug-in for image viewers")
set(CPACK_PACKAGE_DESCRIPTION "A module that image viewers load to decode SVG files: a host drives it
through eleven exported C functions and gets each page back as a 24-bit
bitmap, scaled to its request and drawn over a background colour the user
picks. Documents are parsed and drawn in sandboxed worker processes.
.
The package holds the module and the files it loads from its own folder,
the header and pkg-config file hosts build against, and glyphora-host, a
command-line host.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module's own libraries, which dpkg-shlibdeps must find beside it rather than in the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Programs the platform library starts by name, which dpkg-shlibdeps cannot see: the fallback help
# viewer (sensible-browser; lintian holds a package to naming it), and the desktop's opener. And
# the font configuration, which the worker program's own copy of fontconfig reads (the shared
# library would have brought it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sensible-utils, fontconfig-config")
# Text is drawn with the faces the worker warms up; on Debian every family resolves to DejaVu.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-utils, zenity | kdialog | x11-utils")

include(CPack)
