# The main window, offscreen, against simulated devices inside a private network namespace.
morv_add_netns_test(morv_ui_window_test NO_MAIN TIMEOUT 240
  SOURCES ui_window_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_window_test morv-sim)
