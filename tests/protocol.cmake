# The protocol control over real sockets, with hand-made datagrams and morv-sim as devices.
morv_add_netns_test(control_test
  SOURCES
    control_support.cpp control_support.h
    control_answer_test.cpp
    control_sim_test.cpp
    control_close_test.cpp
  LIBS morv_protocol morv_platform_widgets Qt6::Widgets
  TIMEOUT 300)
add_dependencies(control_test morv-sim)
