# The control when its handlers nest: destroyed by a handler's event loop, closes during the wait.
morv_add_netns_test(control_nesting_test SANITIZE
  SOURCES
    control_support.cpp control_support.h
    control_nesting_test.cpp
  LIBS morv_protocol morv_platform_widgets Qt6::Widgets
  TIMEOUT 120)
add_dependencies(control_nesting_test morv-sim)
