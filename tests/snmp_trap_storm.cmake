# SPDX-License-Identifier: Apache-2.0
# A storm of traps into the SNMP interface and into morv-snmp traps, inside scripts/netns-run: every
# trap taken with a receive buffer the test sets, and with one far too small the loss told once,
# with the count the system's own counters give.
morv_add_netns_test(morv_snmp_trap_storm_test TIMEOUT 300
  SOURCES snmp_trap_storm_test.cpp
  LIBS morv_snmp_internals Qt6::Core Qt6::Network)
add_dependencies(morv_snmp_trap_storm_test morv-snmp)
