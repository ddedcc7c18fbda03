# SPDX-License-Identifier: Apache-2.0
# 10,000 devices answering at once into a small receive buffer: morvctl and the window list each
# once or report their loss, in a private network namespace (it broadcasts).
morv_add_netns_test(discovery_burst_test TIMEOUT 300
  SOURCES discovery_burst_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(discovery_burst_test morv-sim morvctl)
