# SPDX-License-Identifier: Apache-2.0
# Client modules that morv loads itself: the loader against modules built here in plain C (one of
# each kind of refusal), and the morv program with --module and --list-modules.
set(morv_sample_modules)
function(morv_sample_module target name)
  add_library(${target} MODULE module_sample.c)
  target_compile_definitions(${target} PRIVATE SAMPLE_NAME="${name}" ${ARGN})
  target_link_libraries(${target} PRIVATE morv_snmp)
  set_target_properties(${target} PROPERTIES PREFIX "" AUTOMOC OFF C_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/modules)
  set(morv_sample_modules ${morv_sample_modules} ${target} PARENT_SCOPE)
endfunction()
morv_sample_module(sample_alpha alpha SAMPLE_CLOSE)
morv_sample_module(sample_beta beta)
morv_sample_module(sample_five five SAMPLE_RESULT=5)
morv_sample_module(sample_newer newer SAMPLE_INTERFACE=2)
morv_sample_module(sample_no_entry no-entry SAMPLE_NO_ENTRY)
morv_sample_module(sample_open open SAMPLE_LEAVE_OPEN)

# A module in C++ that closes morv's window, for the order of unloading when the program closes.
add_library(sample_closer MODULE module_closer.cpp)
target_link_libraries(sample_closer PRIVATE Qt6::Widgets)
set_target_properties(sample_closer PROPERTIES PREFIX "" AUTOMOC OFF CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/modules)
list(APPEND morv_sample_modules sample_closer)

set(sample_args)
foreach(target IN LISTS morv_sample_modules)
  list(APPEND sample_args "${target}=$<TARGET_FILE:${target}>")
endforeach()
morv_add_netns_test(morv_modules_test NO_MAIN TIMEOUT 120
  SOURCES modules_test.cpp
  LIBS morv_modules Qt6::Test
  ARGS ${sample_args} "qt_hook=$<TARGET_FILE:morv_test_snmp_client_module>")
add_dependencies(morv_modules_test morv ${morv_sample_modules} morv_test_snmp_client_module)
