# SPDX-License-Identifier: Apache-2.0
# Every program's --version and --help, and morv on a host without a display. Nothing is sent, but
# morv opening a window by mistake would broadcast: it runs in a private network namespace too.
morv_add_netns_test(morv_programs_start_test TIMEOUT 120
  SOURCES programs_start_test.cpp
  LIBS Qt6::Core)
add_dependencies(morv_programs_start_test morv morvctl morv-snmp)
