# SPDX-License-Identifier: Apache-2.0
# Our SNMPv1 codec against net-snmp's library as the peer: what we build it decodes, what it builds
# we decode. No sockets, so it runs with the unit tests (and under the sanitizers).
if(TARGET PkgConfig::NETSNMP)
  morv_add_unit_test(morv_snmp_codec_interop_test
    SOURCES snmp_codec_interop_test.cpp
    LIBS morv_snmp_codec PkgConfig::NETSNMP)
  set_target_properties(morv_snmp_codec_interop_test PROPERTIES AUTOMOC OFF)
endif()
