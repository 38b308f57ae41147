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
install(DIRECTORY include/OVRUDidado DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.hpp")

if(WIN32)
  # Beside the DLL: the linker map, and its debug information.  The product
  # (clang's toolchain file) ships OVRUDidado.pdb, which the DLL's debug
  # directory names with the PDB's signature, so Visual Studio and WinDbg
  # take it from beside the DLL.  A GCC build's DWARF goes to
  # OVRUDidado.dll.debug, which the stripped DLL names in its .gnu_debuglink
  # section (gdb and Dr. Mingw find it there).
  install(FILES $<TARGET_FILE_DIR:OVRUDidado>/OVRUDidado.map DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    install(FILES $<TARGET_FILE_DIR:OVRUDidado>/OVRUDidado.pdb DESTINATION ${CMAKE_INSTALL_BINDIR})
  else()
    install(CODE "set(OVMS_OBJCOPY [[${CMAKE_OBJCOPY}]])\nset(OVMS_BINDIR [[${CMAKE_INSTALL_BINDIR}]])")
    install(SCRIPT cmake/StripDll.cmake)
  endif()
else()
  # For builds without CMake: pkg-config --cflags --libs OVRUDidado.
  configure_file(cmake/OVRUDidado.pc.in ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidado.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidado.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endif()
install(EXPORT OVRUDidadoTargets NAMESPACE OVRUDidado:: DESTINATION ${OVMS_PACKAGE_DIR})

configure_package_config_file(cmake/OVRUDidadoConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfig.cmake
  INSTALL_DESTINATION ${OVMS_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OVRUDidadoConfigVersion.cmake
  DESTINATION ${OVMS_PACKAGE_DIR})
