# The Debian package of the client, made by the README's packaging command
# (or `cpack -G DEB` in any build folder): the program, its private libraries,
# launcher, icons, manual page and documents, stripped, with the libraries it
# links declared (dpkg-shlibdeps) and those it needs only at run time named
# below. The package's version is the program's. Updates are published under
# the platform key linux-<arch>-deb, so its size is every update's cost.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-desktop)
set(CPACK_PACKAGE_VENDOR "Brisko")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Orvane, le fil du cabinet, sur le bureau")
# One paragraph, each line within 80 columns once indented.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Client de bureau de l'espace de travail Orvane : l'espace dans une fenêtre"
  "native, notifications du bureau, liens de connexion orvane:, une seule"
  "instance à la fois et mises à jour signées.")
# The prefix the build was configured with (/usr by default): the program
# finds its web-process extension under it.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged through DESTDIR, so the install step refreshes no handler cache;
# the system's triggers do that when the package is installed.
set(CPACK_SET_DESTDIR ON)
# Debug information stays in the build folder.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brisko <support@orvane.fr>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit cannot draw without the Mesa drivers; the workspace and the update
# server are reached over https, which needs the system's certificates;
# pkexec asks for the right to install an update.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, ca-certificates, pkexec | policykit-1")
include(CPack)
