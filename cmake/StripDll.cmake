# Run by cmake --install once OVRUDidado.dll is in place (OVMS_OBJCOPY and
# OVMS_BINDIR are set by cmake/Install.cmake): its debug information moves to
# OVRUDidado.dll.debug, and the DLL, stripped, names that file in its
# .gnu_debuglink section with the file's checksum.
set(bin "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${OVMS_BINDIR}")
message(STATUS "Stripping: ${bin}/OVRUDidado.dll (debug information in OVRUDidado.dll.debug)")
execute_process(COMMAND ${OVMS_OBJCOPY} --only-keep-debug OVRUDidado.dll OVRUDidado.dll.debug
  WORKING_DIRECTORY ${bin} COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${OVMS_OBJCOPY} --strip-all --add-gnu-debuglink=OVRUDidado.dll.debug
  OVRUDidado.dll
  WORKING_DIRECTORY ${bin} COMMAND_ERROR_IS_FATAL ANY)
