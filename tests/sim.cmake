# SPDX-License-Identifier: Apache-2.0
# morv-sim as a process: where it answers and how it stands up to misbehaving peers, in a private
# network namespace (it broadcasts).
morv_add_netns_test(sim_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sim_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/test_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/test_device.h
  LIBS morv_protocol Qt6::Core Qt6::Network
  TIMEOUT 300)
add_dependencies(sim_test morv-sim)
