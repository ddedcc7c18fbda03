# SPDX-License-Identifier: Apache-2.0
# morvctl discover --watch against morv-sim's devices going silent and back, in a private network
# namespace (it broadcasts).
morv_add_netns_test(watch_test TIMEOUT 300
  SOURCES watch_test.cpp
  LIBS Qt6::Core Qt6::Network)
add_dependencies(watch_test morvctl morv-sim)
