# SPDX-License-Identifier: Apache-2.0
# 10,000 simulated devices watched by morvctl discover --watch and by the window keeping search,
# for a minute each, 100 of them going silent, beside one plain discovery of the same devices. It broadcasts: run it as
# scripts/netns-run build/bin/bench_watch
morv_add_benchmark(bench_watch TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_watch.cpp
  LIBS morv_ui Qt6::Network GTest::gtest)
add_dependencies(bench_watch morv-sim morvctl)
