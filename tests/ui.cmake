# SPDX-License-Identifier: Apache-2.0
# The main window, offscreen, against simulated devices inside a private network namespace.
morv_add_netns_test(morv_ui_window_test TIMEOUT 240
  SOURCES ui_window_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_window_test morv-sim)

# The window under pressure: bursts of failed answers, overlapping discoveries, repeated closes.
morv_add_netns_test(morv_ui_robustness_test TIMEOUT 300
  SOURCES
    ui_robustness_test.cpp
    support/test_device.cpp
    support/test_device.h
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_robustness_test morv-sim)

# The window rendered offscreen at 1x and 2x device-pixel ratio; the renderings are kept in
# test-artefacts/ of the build tree.
morv_add_netns_test(morv_ui_render_test TIMEOUT 120
  SOURCES ui_render_test.cpp
  LIBS morv_ui Qt6::Test)
add_test(NAME morv_ui_render_test_2x COMMAND ${MORV_NETNS_RUN} $<TARGET_FILE:morv_ui_render_test>)
add_test(NAME morv_ui_render_test_large_font COMMAND ${MORV_NETNS_RUN} $<TARGET_FILE:morv_ui_render_test>)
foreach(variant 1 2 large_font)
  set(render_test morv_ui_render_test)
  set(scale ${variant})
  set(font_points 0)
  if(variant EQUAL 2)
    set(render_test morv_ui_render_test_2x)
  elseif(variant STREQUAL "large_font")
    # A font of 20 points, as a user who needs large text chooses it.
    set(render_test morv_ui_render_test_large_font)
    set(scale 1)
    set(font_points 20)
  endif()
  set_tests_properties(${render_test} PROPERTIES LABELS netns TIMEOUT 120
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=${scale};MORV_TEST_FONT_POINTS=${font_points};MORV_BIN_DIR=${CMAKE_BINARY_DIR}/bin;MORV_ARTEFACT_DIR=${CMAKE_BINARY_DIR}/test-artefacts")
endforeach()

# The window's sorting, copying, export, status bar, shortcuts, About box and link choice.
morv_add_netns_test(morv_ui_features_test TIMEOUT 240
  SOURCES ui_features_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_features_test morv-sim)

# The window on a host with three links (LinkTopology): every device listed with its link.
morv_add_netns_test(morv_ui_links_test TIMEOUT 240
  SOURCES ui_links_test.cpp
    support/link_topology.cpp support/link_topology.h
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_links_test morv-sim)

# Set in the window: the read-back in the row, what each check shows, shared addresses, the link.
morv_add_netns_test(morv_ui_set_test TIMEOUT 240
  SOURCES ui_set_test.cpp support/hand_made_device.h
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_set_test morv-sim)

# The window keeping search against devices going silent and back.
morv_add_netns_test(morv_ui_watch_test TIMEOUT 240
  SOURCES ui_watch_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_watch_test morv-sim)

# The window from the keyboard and through Qt's accessibility interface: names and roles, a
# discovery and a set without the mouse, announced log lines, mnemonics; and its settings file.
morv_add_netns_test(morv_ui_access_test TIMEOUT 240
  SOURCES ui_access_test.cpp
  LIBS morv_ui Qt6::Test)
add_dependencies(morv_ui_access_test morv-sim)
