# SPDX-License-Identifier: Apache-2.0
# A host with three links inside the test's private network namespace (further namespaces joined by
# veth pairs, simulated devices on each): the device operations and morvctl on every link or on one.
morv_add_netns_test(links_test TIMEOUT 300
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/links_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.cpp ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.h
  LIBS morv_protocol Qt6::Network)
add_dependencies(links_test morv-sim morvctl)

