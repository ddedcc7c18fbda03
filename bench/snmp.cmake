# SPDX-License-Identifier: Apache-2.0
# The SNMPv1 codec against net-snmp's snmp_parse/snmp_build on the same messages, as ratios.
if(TARGET PkgConfig::NETSNMP)
  morv_add_benchmark(bench_snmp_codec
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_snmp_codec.cpp
    LIBS morv_snmp_codec PkgConfig::NETSNMP)
  set_target_properties(bench_snmp_codec PROPERTIES AUTOMOC OFF)
endif()
