# Installation: the libraries (the JSON codec included), their headers under one include root,
# a CMake package (find_package(Kel), targets Kel::quonImpl, Kel::json, Kel::change and Kel::Kel
# for all of them), a pkg-config
# file per library, the catalogue's schema, and the Python package. Components: one per
# library (its runtime package), `dev` for everything a build needs, and `python`.
include(CMakePackageConfigHelpers)

foreach(lib strob pyrm quonImpl)
  install(TARGETS ${lib} EXPORT KelTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${lib} NAMELINK_COMPONENT dev)
endforeach()
install(DIRECTORY runtime/strob/include/ runtime/pyrm/include/ src/include/
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# The JSON codec (Kel::json, kel-json.pc, libkeljson1): its parser is linked
# privately into the shared library, so consumers need nothing more.
install(TARGETS keljson EXPORT KelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT json NAMELINK_COMPONENT dev)
install(DIRECTORY codec/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# Change reports and patches (Kel::change, kel-change.pc, libkelchange1),
# on the codec; its parser is private to the shared library as well.
install(TARGETS kelchange EXPORT KelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT change NAMELINK_COMPONENT dev)
install(DIRECTORY change/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
# Kel::Kel, all of the above in one name (an interface target, nothing to ship).
install(TARGETS kel_all EXPORT KelTargets COMPONENT dev)
install(FILES frame/include/kel/frame/Decl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kel/frame
  COMPONENT dev)
install(DIRECTORY ${CMAKE_BINARY_DIR}/src/gen/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)
# The generated headers name their source (`from Kel.Vm.kel:31`).
install(DIRECTORY ${KEL_SCHEMA_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kel/schema COMPONENT dev
  FILES_MATCHING PATTERN "*.kel" PATTERN "README.md")

install(EXPORT KelTargets NAMESPACE Kel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel
  COMPONENT dev)
configure_package_config_file(cmake/KelConfig.cmake.in ${CMAKE_BINARY_DIR}/KelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KelConfig.cmake ${CMAKE_BINARY_DIR}/KelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel COMPONENT dev)

# pkg-config: kel (libquonImpl) requires pyrm, which requires strob. Paths
# are relative to the .pc file, so an unpacked package works where it lies.
# Like other libraries' files, they force no standard and no RUNPATH.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KEL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH KEL_PC_PREFIX "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  set(KEL_PC_PREFIX "\${pcfiledir}/${KEL_PC_PREFIX}")
  string(REGEX REPLACE "/$" "" KEL_PC_PREFIX "${KEL_PC_PREFIX}")
endif()
foreach(pc strob pyrm kel)
  set(KEL_PC_NAME ${pc})
  if(pc STREQUAL "strob")
    set(KEL_PC_DESCRIPTION "Kel core runtime: reference counting, optionals, date-times, exceptions")
    set(KEL_PC_REQUIRES "")
    set(KEL_PC_LIB strob)
    set(KEL_PC_CFLAGS "-I\${includedir}")
  elseif(pc STREQUAL "pyrm")
    set(KEL_PC_DESCRIPTION "Kel object-model runtime: data objects, faults, arrays, type descriptors")
    set(KEL_PC_REQUIRES "strob = ${PROJECT_VERSION}")
    set(KEL_PC_LIB pyrm)
    set(KEL_PC_CFLAGS "")
  else()
    set(KEL_PC_DESCRIPTION "Kel object model (libquonImpl): the catalogue's classes")
    set(KEL_PC_REQUIRES "pyrm = ${PROJECT_VERSION}, strob = ${PROJECT_VERSION}")
    set(KEL_PC_LIB quonImpl)
    set(KEL_PC_CFLAGS "")
  endif()
  configure_file(cmake/kel.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

set(KEL_PC_NAME kel-json)
set(KEL_PC_DESCRIPTION "Kel JSON codec (libkeljson): JSON for every value of the object model")
set(KEL_PC_REQUIRES "pyrm = ${PROJECT_VERSION}, strob = ${PROJECT_VERSION}")
set(KEL_PC_LIB keljson)
set(KEL_PC_CFLAGS "")
configure_file(cmake/kel.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/kel-json.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/kel-json.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(KEL_PC_NAME kel-change)
set(KEL_PC_DESCRIPTION "Kel change reports and patches (libkelchange): differences, paths, JSON Patch")
set(KEL_PC_REQUIRES
  "kel-json = ${PROJECT_VERSION}, pyrm = ${PROJECT_VERSION}, strob = ${PROJECT_VERSION}")
set(KEL_PC_LIB kelchange)
set(KEL_PC_CFLAGS "")
configure_file(cmake/kel.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/kel-change.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/kel-change.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The Python package kel (component python, Debian package python3-kel): its
# Python files, the extension module, the py.typed marker and the stubs.
if(TARGET _kel)
  install(TARGETS _kel LIBRARY DESTINATION ${KEL_PYTHON_INSTALL_DIR}/kel COMPONENT python)
  install(DIRECTORY python/kel/ DESTINATION ${KEL_PYTHON_INSTALL_DIR}/kel COMPONENT python
    FILES_MATCHING PATTERN "*.py" PATTERN "py.typed" PATTERN "__pycache__" EXCLUDE)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/python/stubs/kel/ DESTINATION ${KEL_PYTHON_INSTALL_DIR}/kel
    COMPONENT python OPTIONAL FILES_MATCHING PATTERN "*.pyi")
endif()

# kel-all: every library in one name, as Kel::Kel; no library of its own.
configure_file(cmake/kel-all.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/kel-all.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/kel-all.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Debian packages (cpack -G DEB): libstrob1, libpyrm1, libquonimpl1, libkeljson1,
# libkelchange1, libkel-dev, kel (the tool), kel-doc and python3-kel, installed
# under /usr. Libraries and modules in a system directory carry no RUNPATH
# (Debian policy), so the packaging step strips the RUNPATH that a prefix
# install keeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kel)
set(CPACK_PACKAGE_VENDOR "Kel")
set(CPACK_PACKAGE_CONTACT "Kel maintainers <kel-maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Typed in-memory object model of the Kel management API")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL strob pyrm quonImpl dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)  # as Debian ships libraries
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)  # no binaries; it would look at every header
# dpkg-shlibdeps runs in each component's staging folder; the libraries the
# others need lie in their siblings'.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../strob/usr/${CMAKE_INSTALL_LIBDIR} ../pyrm/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_COMPONENT_PYRM_DEPENDS strob)
set(CPACK_COMPONENT_QUONIMPL_DEPENDS pyrm strob)
set(CPACK_COMPONENT_DEV_DEPENDS quonImpl pyrm strob)
set(CPACK_DEBIAN_STROB_PACKAGE_NAME libstrob${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_PYRM_PACKAGE_NAME libpyrm${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_QUONIMPL_PACKAGE_NAME libquonimpl${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkel-dev)
# libkeljson1: its simdjson dependency comes from dpkg-shlibdeps.
list(APPEND CPACK_COMPONENTS_ALL json)
set(CPACK_COMPONENT_JSON_DEPENDS pyrm strob)
list(APPEND CPACK_COMPONENT_DEV_DEPENDS json)
set(CPACK_DEBIAN_JSON_PACKAGE_NAME libkeljson${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_JSON_DESCRIPTION "Kel JSON codec library (libkeljson)")
# libkelchange1: needs libkeljson1, whose library lies in the json staging folder.
list(APPEND CPACK_COMPONENTS_ALL change)
set(CPACK_COMPONENT_CHANGE_DEPENDS json pyrm strob)
list(APPEND CPACK_COMPONENT_DEV_DEPENDS change)
list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../json/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_CHANGE_PACKAGE_NAME libkelchange${PROJECT_VERSION_MAJOR})
set(CPACK_COMPONENT_CHANGE_DESCRIPTION "Kel change reports and patches library (libkelchange)")
# kel: the command-line tool, in /usr/bin.
list(APPEND CPACK_COMPONENTS_ALL tool)
set(CPACK_COMPONENT_TOOL_DEPENDS change json quonImpl pyrm strob)
list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../quonImpl/usr/${CMAKE_INSTALL_LIBDIR}
  ../change/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kel)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
  "Kel command-line tool: look up, validate, format, compare and patch catalogue objects")
# python3-kel: the Python package, for Debian's Python 3.11 (the module is
# built against its headers), in /usr/lib/python3/dist-packages.
if(TARGET _kel)
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS change json quonImpl pyrm strob)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-kel)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12)")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "Kel object model from Python: every type of the catalogue, JSON, change reports and patches")
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# kel/testing/Matchers.h builds on gmock's headers; nothing else needs them.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS libgmock-dev)
# kel-doc: the HTML reference and the JSON Schema of the documents, the same
# on every architecture.
list(APPEND CPACK_COMPONENTS_ALL doc)
set(CPACK_DEBIAN_DOC_PACKAGE_NAME kel-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
set(CPACK_COMPONENT_DOC_DESCRIPTION
  "Kel object model: HTML reference and JSON Schema of the catalogue")
set(CPACK_COMPONENT_STROB_DESCRIPTION "Kel core runtime library (libstrob)")
set(CPACK_COMPONENT_PYRM_DESCRIPTION "Kel object-model runtime library (libpyrm)")
set(CPACK_COMPONENT_QUONIMPL_DESCRIPTION "Kel object model library (libquonImpl)")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "Kel object model: headers, CMake package, pkg-config files and schema")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebStripRunpath.cmake)
include(CPack)
