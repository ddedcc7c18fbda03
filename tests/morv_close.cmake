# SPDX-License-Identifier: Apache-2.0
# morv closed through its window ends with status 0: a module preloaded into the program closes the
# window once it is shown. morv broadcasts a discovery at start: a private network namespace.
add_library(morv_test_close_module SHARED morv_close_module.cpp)
target_link_libraries(morv_test_close_module PRIVATE Qt6::Widgets)
set_target_properties(morv_test_close_module PROPERTIES AUTOMOC OFF
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
morv_add_netns_test(morv_close_test TIMEOUT 120
  SOURCES morv_close_test.cpp
  LIBS Qt6::Core)
target_compile_definitions(morv_close_test PRIVATE MORV_CLOSE_MODULE="$<TARGET_FILE:morv_test_close_module>")
add_dependencies(morv_close_test morv morv_test_close_module)
