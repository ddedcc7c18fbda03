# SPDX-License-Identifier: Apache-2.0
# morvctl against hostile device peers and odd surroundings (unwritable output, missing or long
# passwords), in a private network namespace (it broadcasts).
morv_add_netns_test(morvctl_hostile_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/morvctl_hostile_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/test_device.cpp
    ${CMAKE_CURRENT_LIST_DIR}/support/test_device.h
  LIBS morv_protocol Qt6::Core Qt6::Network
  TIMEOUT 300)
add_dependencies(morvctl_hostile_test morvctl morv-sim)
