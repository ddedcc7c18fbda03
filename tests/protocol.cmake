# The protocol control against morv-sim.
morv_add_netns_test(control_sim_test
  SOURCES
    ${CMAKE_SOURCE_DIR}/protocol/control_test_support.cpp
    support/test_device.cpp support/test_device.h
    control_sim_test.cpp
  LIBS morv_protocol Qt6::Widgets
  TIMEOUT 300)
add_dependencies(control_sim_test morv-sim)
