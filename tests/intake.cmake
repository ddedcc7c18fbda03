# Bursts of answers sent back to back, for tests and benchmarks (tests/support/burst.h).
add_library(morv_test_burst STATIC support/burst.cpp support/burst.h)
target_link_libraries(morv_test_burst PUBLIC morv_codec)
set_target_properties(morv_test_burst PROPERTIES AUTOMOC OFF)

# A burst of answers into the control while its thread is busy: reported or counted lost, and the
# count lost in the discovery's end report. A socket thread and its queue: run under the sanitizers.
morv_add_netns_test(control_intake_test SANITIZE
  SOURCES control_intake_test.cpp
  LIBS morv_protocol morv_test_burst
  TIMEOUT 300)
