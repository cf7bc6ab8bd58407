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
# strip leaves the compilers' .comment section, which Debian does not ship:
# it goes from every ELF file installed so far (the rules above this file's
# inclusion: the program and its libraries).
install(CODE "set(orvane_objcopy \"${CMAKE_OBJCOPY}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(file "$ENV{DESTDIR}${installed}")
      file(READ "${file}" magic LIMIT 4 HEX)
      if(magic STREQUAL "7f454c46")
        execute_process(COMMAND "${orvane_objcopy}" --remove-section .comment "${file}" COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endif()
]])
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Brisko <support@orvane.fr>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# WebKit cannot draw without the Mesa drivers; the workspace and the update
# server are reached over https, which needs the system's certificates;
# pkexec asks for the right to install an update.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, ca-certificates, pkexec")
include(CPack)
