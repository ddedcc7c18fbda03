# SPDX-License-Identifier: Apache-2.0
# Bursts of answers sent back to back, for tests and benchmarks (tests/support/burst.h).
add_library(morv_test_burst STATIC support/burst.cpp support/burst.h)
target_link_libraries(morv_test_burst PUBLIC morv_codec)
set_target_properties(morv_test_burst PROPERTIES AUTOMOC OFF)
