# SPDX-License-Identifier: Apache-2.0
# morv-sim as a whole program: bursts as a plain reader receives them, the --stats line on exit,
# --version and the exit status when its port is taken, in a private network namespace (it
# broadcasts).
morv_add_netns_test(sim_run_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sim_run_test.cpp
  LIBS morv_codec Qt6::Core Qt6::Network
  TIMEOUT 300)
add_dependencies(sim_run_test morv-sim)
