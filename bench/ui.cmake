# SPDX-License-Identifier: Apache-2.0
# The window listing 10,000 devices that answer one discovery, against a naive list in the same run.
# It broadcasts: run it as scripts/netns-run build/bin/bench_ui_discovery
morv_add_benchmark(bench_ui_discovery
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_ui_discovery.cpp
  LIBS morv_ui GTest::gtest)
add_dependencies(bench_ui_discovery morv-sim)

# Typing in the Assign dialog with 100, 1,000 and 5,000 devices selected, beside a table sized to
# its contents and filled cell by cell. It opens a socket: run it as
# scripts/netns-run build/bin/bench_assign_dialog
morv_add_benchmark(bench_assign_dialog
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench_assign_dialog.cpp
  LIBS morv_ui)
