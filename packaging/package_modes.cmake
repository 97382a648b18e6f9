# Run by cpack once it has installed into its staging folder, before it packs: every folder of
# the package rwxr-xr-x, whatever the umask cpack runs under. CMake makes the folders it installs
# into with the permissions it is told, less those the umask takes away; the files it gives their
# modes outright (rw-r--r--, the program rwxr-xr-x).
file(GLOB_RECURSE paths LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS paths)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    file(CHMOD "${path}" PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
  endif()
endforeach()
