# SPDX-License-Identifier: Apache-2.0
# The SNMP manager interface with real peers (snmpd, snmptrap) on 127.0.0.1, inside scripts/netns-run.
morv_add_netns_test(morv_snmp_module_test TIMEOUT 300
  SOURCES snmp_module_test.cpp
  LIBS morv_snmp_internals morv_snmp_client_format Qt6::Core Qt6::Network)
add_dependencies(morv_snmp_module_test morv-snmp)
