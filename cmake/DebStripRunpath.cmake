# Run by cpack after it has staged the packages' files: the libraries,
# programs and Python modules of a Debian package live in system
# directories, where they carry no RUNPATH.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER staged INCLUDE REGEX "(\\.so\\.[0-9.]+|/bin/[^/]+|/dist-packages/.*\\.so)$")
foreach(file IN LISTS staged)
  if(NOT IS_SYMLINK "${file}")
    file(RPATH_REMOVE FILE "${file}")
  endif()
endforeach()
