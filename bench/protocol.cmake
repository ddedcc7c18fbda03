# RkMorvControl taking discovery answers, against a bare recvfrom loop over the same datagrams.
# It sends only to 127.0.0.1; run it as build/bin/bench_control_receive (or under scripts/netns-run).
morv_add_benchmark(bench_control_receive
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_control_receive.cpp
  LIBS morv_protocol)
