# SPDX-License-Identifier: Apache-2.0
# Device protocol: an arbitrary datagram through the answer acceptance tests and the attribute walk.
morv_add_fuzz_target(fuzz_device_answer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_device_answer.cpp
  LIBS morv_codec)
