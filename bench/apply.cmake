# SPDX-License-Identifier: Apache-2.0
# A plan of 1,000 simulated devices applied and read back, beside the same engine one device at a
# time and a loop of morvctl set, in the same run; the bound on requests in flight as the devices
# see it; the plan on a link with the neighbour probe's wait. It broadcasts and makes a link: run it
# as scripts/netns-run build/bin/bench_apply
# (The programs and simulators of the tests report their failures through GoogleTest.)
morv_add_benchmark(bench_apply TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_apply.cpp
  LIBS morv_protocol Qt6::Network GTest::gtest)
add_dependencies(bench_apply morv-sim morvctl)
