# The device operations against morv-sim (simulated devices), in a private network namespace.
morv_add_netns_test(devices_sim_test
  SOURCES devices_sim_test.cpp
  LIBS morv_protocol
  TIMEOUT 300)
add_dependencies(devices_sim_test morv-sim)
