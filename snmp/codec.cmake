# SPDX-License-Identifier: Apache-2.0
# BER primitives and the SNMPv1 message codec: pure C++, no Qt. Decoded values live in memory
# blocks, hence morv_memblock.
add_library(morv_snmp_codec STATIC
  morv_snmp.h
  ber.cpp ber.h ber_inline.h
  snmp_codec.cpp snmp_codec.h
)
target_link_libraries(morv_snmp_codec PUBLIC morv_memblock morv_bytes)
# One translation unit, so the small BER routines inline into the codec.
set_target_properties(morv_snmp_codec PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  target_compile_options(morv_snmp_codec PRIVATE -O3)
endif()

morv_add_unit_test(morv_ber_test SOURCES ber_test.cpp LIBS morv_snmp_codec)
morv_add_unit_test(morv_snmp_codec_test
  SOURCES snmp_codec_test.cpp morv_snmp_header_test.c
  LIBS morv_snmp_codec)
morv_add_unit_test(morv_snmp_codec_v2_test SOURCES snmp_codec_v2_test.cpp LIBS morv_snmp_codec)

# net-snmp's library is the peer our messages are checked against (tests and benchmarks only).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND NOT TARGET PkgConfig::NETSNMP)
  pkg_check_modules(NETSNMP QUIET IMPORTED_TARGET GLOBAL netsnmp)
endif()
# scripts/test requires it, so a machine without it cannot pass by building the peer tests away.
option(MORV_REQUIRE_NETSNMP "Fail the configuration when net-snmp's library is missing" OFF)
if(NOT TARGET PkgConfig::NETSNMP)
  if(MORV_REQUIRE_NETSNMP)
    message(FATAL_ERROR "net-snmp (libsnmp-dev) not found, and MORV_REQUIRE_NETSNMP asks for the "
      "SNMP interoperability test and benchmark: scripts/bootstrap installs it")
  endif()
  message(WARNING "net-snmp (libsnmp-dev) not found: the SNMP interoperability test and benchmark are skipped")
endif()
set_target_properties(morv_snmp_codec morv_ber_test morv_snmp_codec_test morv_snmp_codec_v2_test PROPERTIES AUTOMOC OFF)
