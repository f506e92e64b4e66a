# Removes what `cmake --install` put in place from this build directory:
# every file that install_manifest.txt names, then the folders that the
# install created (install_folders.txt) that are empty now.
#
#   cmake --build BUILD_DIR --target uninstall
#
# Folders that were there before the install stay, and so does a created
# folder that holds anything else by now.

set(manifest "${ZRA_BINARY_DIR}/install_manifest.txt")
set(folder_list "${ZRA_BINARY_DIR}/install_folders.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} is missing (run cmake --install first).")
endif()

file(STRINGS "${manifest}" files)
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
    if(EXISTS "${file}" OR IS_SYMLINK "${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
  else()
    message(STATUS "Not there: ${file}")
  endif()
endforeach()

if(EXISTS "${folder_list}")
  file(STRINGS "${folder_list}" folders)
  # Emptied folders go first; a folder whose last entry was one of them
  # goes in the next pass.
  set(removed_one TRUE)
  while(removed_one)
    set(removed_one FALSE)
    set(left "")
    foreach(folder IN LISTS folders)
      if(NOT IS_DIRECTORY "${folder}" OR IS_SYMLINK "${folder}")
        continue()
      endif()
      file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
      if(entries)
        list(APPEND left "${folder}")
      else()
        message(STATUS "Removing the folder ${folder}")
        file(REMOVE_RECURSE "${folder}")
        set(removed_one TRUE)
      endif()
    endforeach()
    set(folders "${left}")
  endwhile()
  foreach(folder IN LISTS folders)
    message(STATUS "Keeping the folder ${folder}: it holds other files")
  endforeach()
  file(REMOVE "${folder_list}")
endif()
