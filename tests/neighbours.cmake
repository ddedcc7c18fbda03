# SPDX-License-Identifier: Apache-2.0
# The neighbour probe on a host with three links to further namespaces, where hosts hold addresses.
# SANITIZE: a handler deletes the probe that calls it.
morv_add_netns_test(neighbours_test TIMEOUT 300 SANITIZE
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/neighbours_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.cpp ${CMAKE_CURRENT_LIST_DIR}/support/link_topology.h
  LIBS morv_platform_net Qt6::Network)
