# SPDX-License-Identifier: Apache-2.0
# Plans of addresses applied through the device operations (PlanApplier) against simulated devices
# and devices made by hand, in a private network namespace.
morv_add_netns_test(apply_test
  SOURCES apply_test.cpp support/hand_made_device.h
  LIBS morv_protocol
  TIMEOUT 300)
add_dependencies(apply_test morv-sim)

# morvctl apply and discover --csv end to end, against morv-sim and a listening hand-made device.
morv_add_netns_test(morvctl_apply_test
  SOURCES morvctl_apply_test.cpp support/hand_made_device.h
  LIBS morv_codec Qt6::Core Qt6::Network)
add_dependencies(morvctl_apply_test morvctl morv-sim)

# Rows selected together and "Assign addresses…" in the window, offscreen, against morv-sim.
morv_add_netns_test(morv_ui_assign_test TIMEOUT 240
  SOURCES ui_assign_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_assign_test morv-sim)

# The memory a dry run of a large plan takes in the applier, counted by the test's operator new.
morv_add_netns_test(apply_memory_test
  SOURCES apply_memory_test.cpp support/heap_peak.cpp
  LIBS morv_protocol
  TIMEOUT 300)
