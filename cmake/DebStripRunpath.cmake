# Run by cpack after it has staged the packages' files: the libraries of a
# Debian package live in a system directory, where they carry no RUNPATH.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*.so.*")
foreach(file IN LISTS staged)
  if(NOT IS_SYMLINK "${file}")
    file(RPATH_REMOVE FILE "${file}")
  endif()
endforeach()
