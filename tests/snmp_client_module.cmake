# SPDX-License-Identifier: Apache-2.0
# A client module (a shared library that includes only snmp/morv_snmp.h and takes the exported
# functions from the program it is loaded into), preloaded into morv inside scripts/netns-run.
add_library(morv_test_snmp_client_module SHARED snmp_client_module.cpp)
target_link_libraries(morv_test_snmp_client_module PRIVATE Qt6::Gui)
set_target_properties(morv_test_snmp_client_module PROPERTIES AUTOMOC OFF
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
morv_add_netns_test(morv_snmp_client_module_test NO_MAIN TIMEOUT 120
  SOURCES snmp_client_module_test.cpp
  LIBS Qt6::Core
  ARGS $<TARGET_FILE:morv_test_snmp_client_module>)
add_dependencies(morv_snmp_client_module_test morv morv_test_snmp_client_module)
