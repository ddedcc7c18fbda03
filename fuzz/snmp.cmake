# SPDX-License-Identifier: Apache-2.0
# SNMP: the BER primitives, the message parse of an answer and of a trap, and build-then-parse;
# the same parses with SNMPv2c admitted, and the Response to an inform.
foreach(target IN ITEMS fuzz_snmp_ber fuzz_snmp_answer fuzz_snmp_trap fuzz_snmp_roundtrip
    fuzz_snmp_v2_answer fuzz_snmp_v2_trap)
  morv_add_fuzz_target(${target}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cpp
    LIBS morv_snmp_codec)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endforeach()
