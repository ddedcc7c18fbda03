# SPDX-License-Identifier: Apache-2.0
# morv-snmp against small agents in this test that answer in wrong ways, inside scripts/netns-run.
morv_add_netns_test(morv_snmp_agents_test TIMEOUT 300
  SOURCES snmp_agents_test.cpp
  LIBS morv_snmp_codec morv_snmp_client_format Qt6::Core Qt6::Network)
add_dependencies(morv_snmp_agents_test morv-snmp)
