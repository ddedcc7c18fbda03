# SPDX-License-Identifier: Apache-2.0
# The SNMP request table with 100,000 outstanding requests against the same with 10, in one run,
# as ratios (send + answer + receive, and lookup by id). Sends nothing over the network. It reaches
# the table itself, so it links the pieces the shared library is made of (built the same way).
morv_add_benchmark(bench_snmp_table
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_snmp_table.cpp
  LIBS morv_snmp_internals)
