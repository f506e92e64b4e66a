# Install rules.
#
#   cmake --install BUILD_DIR [--prefix DIR]     (DESTDIR is honoured)
#   cmake --build BUILD_DIR --target uninstall   (removes it all again)
#
# On Linux, after the GNU conventions (GNUInstallDirs): the tool into bin/,
# its manual page into share/man/man1/, and the README, the licence and the
# third-party notices into share/doc/tarvik-zra/. The default prefix is
# /usr/local; the Debian package (cmake/package.cmake) installs below /usr.
#
# With ZRA_DEBIAN_LAYOUT (set by scripts/package.sh) the manual page goes in
# gzip-compressed and share/doc/tarvik-zra/ gets the `copyright` file, as
# Debian packages have them.
#
# The Windows build installs one flat folder, the contents of its release
# zip: tarvik-zra.exe and three texts as README.txt (README-windows.txt,
# written for Windows users), LICENSE.txt and THIRD-PARTY-NOTICES.txt with
# CR LF line ends, for Notepad and friends.

include(GNUInstallDirs)

set(ZRA_INSTALL_TEXTS README.md LICENSE THIRD-PARTY-NOTICES)
foreach(text IN LISTS ZRA_INSTALL_TEXTS ITEMS tarvik-zra.1 README-windows.txt)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${text}")
endforeach()

if(WIN32)
  install(TARGETS tarvik-zra RUNTIME DESTINATION .)
  foreach(text IN LISTS ZRA_INSTALL_TEXTS)
    get_filename_component(stem "${text}" NAME_WE)
    if(text STREQUAL "README.md")
      set(text README-windows.txt)
    endif()
    file(READ "${PROJECT_SOURCE_DIR}/${text}" content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    set(windows_text "${PROJECT_BINARY_DIR}/release-texts/${stem}.txt")
    file(WRITE "${windows_text}" "${content}")
    install(FILES "${windows_text}" DESTINATION .)
  endforeach()
  return()
endif()

option(ZRA_DEBIAN_LAYOUT "Install as a Debian package wants it: gzipped manual page, a copyright file" OFF)

if(NOT ZRA_DEBIAN_LAYOUT)
  # Before anything is copied: the folders that this install creates, added
  # to install_folders.txt in the build directory, so that
  # the uninstall target removes them again once they are empty and leaves
  # no empty folder behind. Folders that were there already stay.
  install(CODE "set(zra_folders \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}\")
    set(zra_folder_list \"${PROJECT_BINARY_DIR}/install_folders.txt\")")
  install(CODE [[
    set(known "")
    if(EXISTS "${zra_folder_list}")
      file(STRINGS "${zra_folder_list}" known)
    endif()
    foreach(folder IN LISTS zra_folders)
      if(NOT IS_ABSOLUTE "${folder}")
        set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
      endif()
      # (cmake_install.cmake runs with no policies set: no IN_LIST here.)
      set(path "$ENV{DESTDIR}${folder}")
      while(1)
        list(FIND known "${path}" index)
        if(EXISTS "${path}" OR NOT index EQUAL -1)
          break()
        endif()
        list(APPEND known "${path}")
        file(APPEND "${zra_folder_list}" "${path}\n")
        get_filename_component(path "${path}" DIRECTORY)
      endwhile()
    endforeach()
  ]])
  add_custom_target(uninstall
    COMMAND "${CMAKE_COMMAND}" -D "ZRA_BINARY_DIR=${PROJECT_BINARY_DIR}" -P "${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake"
    COMMENT "Removing what cmake --install put in place"
    VERBATIM)
endif()

install(TARGETS tarvik-zra RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES ${ZRA_INSTALL_TEXTS} DESTINATION "${CMAKE_INSTALL_DOCDIR}")

if(NOT ZRA_DEBIAN_LAYOUT)
  install(FILES tarvik-zra.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  return()
endif()

find_program(ZRA_GZIP gzip REQUIRED)
set(ZRA_MANPAGE_GZ "${PROJECT_BINARY_DIR}/tarvik-zra.1.gz")
# -n: no name or time stamp inside, so that the same page gives the same bytes.
add_custom_command(OUTPUT "${ZRA_MANPAGE_GZ}"
  COMMAND "${ZRA_GZIP}" -9 -n -c "${PROJECT_SOURCE_DIR}/tarvik-zra.1" > "${ZRA_MANPAGE_GZ}"
  DEPENDS "${PROJECT_SOURCE_DIR}/tarvik-zra.1"
  COMMENT "Compressing the manual page")
add_custom_target(zra_manpage ALL DEPENDS "${ZRA_MANPAGE_GZ}")
install(FILES "${ZRA_MANPAGE_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Debian's copyright file: the project's licence, then the notices of the
# libraries it uses.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
file(READ "${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES" notices)
file(WRITE "${PROJECT_BINARY_DIR}/debian/copyright"
  "tarvik-zra ${PROJECT_VERSION}\n\n${licence}\n\n${notices}")
install(FILES "${PROJECT_BINARY_DIR}/debian/copyright" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
