# The agent as a system service: the systemd units and the sysusers.d entry
# of its account (Linux), Common.ini beside the programs, and the tests of
# both service managers.

# Common.ini as the library, the agent and ovms read it: the default name.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Common.ini DESTINATION bin)
if(NOT WIN32)
  include(GNUInstallDirs)
  # The library reads the Common.ini beside itself.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/Common.ini DESTINATION ${CMAKE_INSTALL_LIBDIR})
  # Units as installed, and as built (the programs in this tree, for the test).
  foreach(kind installed built)
    if(kind STREQUAL "installed")
      set(OVMS_UNIT_BINDIR ${CMAKE_INSTALL_FULL_BINDIR})
    else()
      set(OVMS_UNIT_BINDIR ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/ovms-agent.service.in
      ${CMAKE_CURRENT_BINARY_DIR}/units-${kind}/system/ovms-agent.service @ONLY)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/systemd/ovms-agent-user.service.in
      ${CMAKE_CURRENT_BINARY_DIR}/units-${kind}/user/ovms-agent.service @ONLY)
  endforeach()
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/units-installed/system/ovms-agent.service
    DESTINATION lib/systemd/system)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/units-installed/user/ovms-agent.service
    DESTINATION lib/systemd/user)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/systemd/ovms-agent.sysusers RENAME ovms-agent.conf
    DESTINATION lib/sysusers.d)
endif()

if(OVMS_TESTS)
  if(WIN32)
    add_test(NAME agent_windows_service COMMAND sh
      ${CMAKE_CURRENT_LIST_DIR}/../tests/service_test.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/service-test)
    set_tests_properties(agent_windows_service PROPERTIES TIMEOUT 400
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  else()
    add_test(NAME agent_systemd_units COMMAND sh
      ${CMAKE_CURRENT_LIST_DIR}/../tests/systemd_test.sh ${CMAKE_CURRENT_BINARY_DIR}/units-built
      ${CMAKE_CURRENT_BINARY_DIR}/systemd-test)
    set_tests_properties(agent_systemd_units PROPERTIES TIMEOUT 120)
  endif()
endif()
