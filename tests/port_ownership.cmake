# SPDX-License-Identifier: Apache-2.0
# Each drained socket owns its port alone, inside scripts/netns-run: with one port for the system
# to hand out, a second socket is refused rather than joined to the first one's group, and a
# socket that joins a group later gets none of its datagrams.
morv_add_netns_test(morv_port_ownership_test TIMEOUT 60
  SOURCES port_ownership_test.cpp
  LIBS morv_platform_net)
# A broadcast reaches every descriptor of the group: taken once, and counted lost only when no
# copy of it was read.
morv_add_netns_test(morv_broadcast_intake_test TIMEOUT 60
  SOURCES broadcast_intake_test.cpp
  LIBS morv_platform_net)
