# The main window, offscreen, against simulated devices inside a private network namespace.
morv_add_netns_test(morv_ui_window_test NO_MAIN TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ui_window_test.cpp
  LIBS morv_ui Qt6::Test)
if(TARGET morv-sim)
  add_dependencies(morv_ui_window_test morv-sim)
endif()

# The window under pressure: bursts of failed answers, overlapping discoveries, repeated closes.
morv_add_netns_test(morv_ui_robustness_test NO_MAIN TIMEOUT 300
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/ui_robustness_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/control_support.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/control_support.h
  LIBS morv_ui Qt6::Test)
target_compile_definitions(morv_ui_robustness_test PRIVATE MORV_SIM_PATH="$<TARGET_FILE:morv-sim>")
add_dependencies(morv_ui_robustness_test morv-sim)
