# The window listing 10,000 devices that answer one discovery, against a naive list in the same run.
# It broadcasts: run it as scripts/netns-run build/bin/bench_ui_discovery
morv_add_benchmark(bench_ui_discovery
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui_discovery.cpp
  LIBS morv_ui GTest::gtest)
add_dependencies(bench_ui_discovery morv-sim)
