# cmake --install: the library (the DLL and its import library, or the .so),
# the public header and a CMake package, so that a host project writes
#   find_package(OVRUDidado REQUIRED)
#   target_link_libraries(myhost PRIVATE OVRUDidado::OVRUDidado)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(OVMS_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/OVRUDidado)

install(TARGETS OVRUDidado EXPORT OVRUDidadoTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/OVRUDidado.h include/OVRUDidado.hpp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT OVRUDidadoTargets NAMESPACE OVRUDidado:: DESTINATION ${OVMS_PACKAGE_DIR})

configure_package_config_file(cmake/OVRUDidadoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfig.cmake
  INSTALL_DESTINATION ${OVMS_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfigVersion.cmake
  DESTINATION ${OVMS_PACKAGE_DIR})
