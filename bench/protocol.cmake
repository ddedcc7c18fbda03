# SPDX-License-Identifier: Apache-2.0
# RkMorvControl taking discovery answers, against a bare recvfrom loop over the same datagrams.
# It sends only to 127.0.0.1; run it as build/bin/bench_control_receive (or under scripts/netns-run).
morv_add_benchmark(bench_control_receive
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_control_receive.cpp
  LIBS morv_protocol morv_test_burst)

# With liburing, the benchmark also measures io_uring's multishot recvmsg.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBURING QUIET IMPORTED_TARGET liburing)
endif()
if(TARGET PkgConfig::LIBURING)
  target_link_libraries(bench_control_receive PRIVATE PkgConfig::LIBURING)
  target_compile_definitions(bench_control_receive PRIVATE MORV_HAVE_LIBURING)
endif()
