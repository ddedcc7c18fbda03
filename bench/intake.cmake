# SPDX-License-Identifier: Apache-2.0
# A burst of 1,000 / 10,000 / 50,000 discovery answers into RkMorvControl while its thread is busy:
# the share reported and the time to the last, for the socket read on the owner's thread and
# drained by a thread of its own, with three receive buffers. Sends only to 127.0.0.1.
morv_add_benchmark(bench_intake
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_intake.cpp
  LIBS morv_protocol morv_test_burst)
