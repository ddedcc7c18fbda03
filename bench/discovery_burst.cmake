# SPDX-License-Identifier: Apache-2.0
# 1,000 / 10,000 / 50,000 devices answering every discovery at once (morv-sim --burst): the share
# listed and the time until the list was complete, for the device operations alone and for the
# window, with three receive buffers. It broadcasts: scripts/netns-run build/bin/bench_discovery_burst
morv_add_benchmark(bench_discovery_burst TIMEOUT 900
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_discovery_burst.cpp
  LIBS morv_ui morv_test_burst)
add_dependencies(bench_discovery_burst morv-sim)
