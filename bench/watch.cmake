# 10,000 simulated devices watched by morvctl discover --watch for a minute, 100 of them going
# silent, beside one plain discovery of the same devices. It broadcasts: run it as
# scripts/netns-run build/bin/bench_watch
morv_add_benchmark(bench_watch TIMEOUT 600
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_watch.cpp
  LIBS Qt6::Core Qt6::Network GTest::gtest)
add_dependencies(bench_watch morv-sim morvctl)
