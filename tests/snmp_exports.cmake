# SPDX-License-Identifier: Apache-2.0
# libmorv-snmp's exported symbols against the functions its installed headers declare (read by
# GCC's -aux-info), after `cmake --install` into a temporary folder. Sends nothing.
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  add_test(NAME snmp_exports_test
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/snmp_exports_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_C_COMPILER})
  # Installing writes into the build tree (the .pc file, the manifest): one install at a time.
  set_tests_properties(snmp_exports_test PROPERTIES LABELS install TIMEOUT 300
    RESOURCE_LOCK morv_build_install)
  if(TEST install_test)
    set_tests_properties(install_test PROPERTIES RESOURCE_LOCK morv_build_install)
  endif()
endif()
