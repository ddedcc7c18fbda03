# SPDX-License-Identifier: Apache-2.0
# 10,000 SNMPv1 traps back to back (a plain sendto loop) into morv-snmp traps and into net-snmp's
# snmptrapd, one after the other in the same run, with Debian's default receive buffer limit and two
# CPU-bound processes running: traps taken, traps told lost, traps per second. It takes port 162:
# scripts/netns-run build/bin/bench_trap_storm
morv_add_benchmark(bench_trap_storm
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_trap_storm.cpp
  LIBS morv_snmp_codec morv_memblock Qt6::Core)
add_dependencies(bench_trap_storm morv-snmp)
