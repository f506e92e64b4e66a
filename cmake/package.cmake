# Packages made with CPack from the install rules (cmake/install.cmake):
#
#   Linux:   cpack -G DEB  ->  tarvik-zra_VERSION_ARCH.deb   (scripts/package.sh)
#   Windows: cpack -G ZIP  ->  tarvik-zra-VERSION-win64.zip  (scripts/package-windows.sh)
#
# The version is the project's (project(VERSION) in CMakeLists.txt), the one
# the tool's banner line shows; the package scripts check that they agree.

set(CPACK_PACKAGE_NAME tarvik-zra)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The tarvik-zra developers")
set(ZRA_PACKAGE_CONTACT "The tarvik-zra developers" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ZRA_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack, create and patch ZRA game archives")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "tarvik-zra unpacks ZRA archives, the single-file containers in which a"
  "game keeps its data, creates them from a directory tree, and replaces"
  "files inside an existing archive without rebuilding it. A rollback"
  "journal, locks and a temporary file for create make every run leave"
  "either the old archive or the new one. Data is compressed with zlib or"
  "LZ4.")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tarvik-zra-${PROJECT_VERSION}-win64")
  # The zip unpacks into one folder of that name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # tarvik-zra_VERSION_ARCH.deb, the architecture as dpkg names it.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: from the libraries the program links (dpkg-shlibdeps): libc6,
  # libstdc++6, libgcc-s1, zlib1g, liblz4-1.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The packages carry the program without its debugging symbols.
set(CPACK_STRIP_FILES ON)

include(CPack)
