# Installation: the three libraries, their headers under one include root,
# and a CMake package (find_package(Kel), target Kel::quonImpl).
include(CMakePackageConfigHelpers)

install(TARGETS strob pyrm quonImpl EXPORT KelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY runtime/strob/include/ runtime/pyrm/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES frame/include/kel/frame/Decl.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kel/frame)
install(DIRECTORY ${CMAKE_BINARY_DIR}/src/gen/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT KelTargets NAMESPACE Kel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel)
configure_package_config_file(cmake/KelConfig.cmake.in ${CMAKE_BINARY_DIR}/KelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KelConfig.cmake ${CMAKE_BINARY_DIR}/KelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kel)
