# A host with three links inside the test's private network namespace (further namespaces joined by
# veth pairs, simulated devices on each): the control and morvctl on every link or on one.
morv_add_netns_test(links_test TIMEOUT 300
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control_support.cpp ${CMAKE_CURRENT_LIST_DIR}/control_support.h
    ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.cpp ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.h
  LIBS morv_protocol Qt6::Network)
add_dependencies(links_test morv-sim morvctl)

# A flood of junk into the control's port, through the control and through morvctl.
morv_add_netns_test(control_flood_test TIMEOUT 120
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/control_flood_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control_support.cpp ${CMAKE_CURRENT_LIST_DIR}/control_support.h
  LIBS morv_protocol Qt6::Network Threads::Threads)
add_dependencies(control_flood_test morv-sim morvctl)
