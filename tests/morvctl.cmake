# SPDX-License-Identifier: Apache-2.0
# morvctl end to end: the program against simulated devices (morv-sim) and hand-made answers, in a
# private network namespace (it broadcasts).
morv_add_netns_test(morvctl_test
  SOURCES morvctl_test.cpp
  LIBS morv_codec Qt6::Core Qt6::Network)
add_dependencies(morvctl_test morvctl morv-sim)
