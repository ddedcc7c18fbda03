# SPDX-License-Identifier: Apache-2.0
# The device operations against morv-sim (simulated devices), in a private network namespace.
morv_add_netns_test(devices_sim_test
  SOURCES devices_sim_test.cpp
  LIBS morv_protocol
  TIMEOUT 300)
add_dependencies(devices_sim_test morv-sim)
# The device operations against devices made by hand: checks, the look for a taken address, the
# read-back, conflicting answers, the link rule, on veth links made inside the namespace. Handlers
# that cancel or destroy what runs them: the sanitizer build runs it too.
morv_add_netns_test(devices_test SANITIZE
  SOURCES devices_test.cpp support/hand_made_device.h
  LIBS morv_protocol
  TIMEOUT 300)
