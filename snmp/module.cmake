# SPDX-License-Identifier: Apache-2.0
# The SNMP manager interface behind the exported functions: request table, trap registrations, the
# module with its hidden window, and the C face of the message windows for client modules.
#
# morv_snmp_internals is all of it as a static library, for the tests and benchmarks that reach
# inside (the table, the hidden window, the test switches). They link it instead of the shared
# library, never beside it, so a process has one instance of the interface.
add_library(morv_snmp_internals STATIC
  morv_snmp.h
  flat_index.h id_window_index.h
  request_table.cpp request_table.h
  snmp_module.cpp snmp_module.h
  window_api.cpp
)
target_link_libraries(morv_snmp_internals PUBLIC morv_snmp_codec morv_platform morv_platform_net Qt6::Core Qt6::Network)

# morv_snmp, the shared library libmorv-snmp: the morv program links it, and so does every client
# module (morv-snmp is the reference one), so a module loaded into morv shares the one instance of
# the interface. It is made of the static pieces above and exports exactly its public interface:
# what snmp/morv_snmp.h and platform/memblock.h mark MORV_SNMP_API, under the version in
# libmorv-snmp.map. Everything else is hidden, so calls inside it are direct and inline, and what
# nothing in it calls (the test switches) is left out by --gc-sections. Raise MORV_SNMP_SOVERSION
# (and the version node) whenever that interface or one of its records changes incompatibly.
set(MORV_SNMP_SOVERSION 1)
set(morv_snmp_pieces morv_snmp_internals morv_snmp_codec morv_platform morv_platform_net morv_memblock)
set_target_properties(${morv_snmp_pieces} PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
foreach(piece IN LISTS morv_snmp_pieces)
  target_compile_options(${piece} PRIVATE -ffunction-sections -fdata-sections)
endforeach()

add_library(morv_snmp SHARED morv_snmp.h morv_module.h)
# Whole, since nothing else refers to the exported functions. The memory blocks are one object file,
# which the codec pulls in; their functions stay as exported ones.
target_link_libraries(morv_snmp PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,morv_snmp_internals>")
set(morv_snmp_map ${CMAKE_CURRENT_SOURCE_DIR}/libmorv-snmp.map)
target_link_options(morv_snmp PRIVATE
  "LINKER:--version-script=${morv_snmp_map}" "LINKER:--gc-sections")
# Every symbol it needs is resolved when it is linked; not under the sanitizers, whose runtime
# clang leaves to the program that loads the library.
if(NOT MORV_SANITIZE AND NOT MORV_FUZZ)
  target_link_options(morv_snmp PRIVATE "LINKER:-z,defs")
endif()
set_target_properties(morv_snmp PROPERTIES
  LINKER_LANGUAGE CXX
  LINK_DEPENDS ${morv_snmp_map}
  OUTPUT_NAME morv-snmp
  VERSION ${MORV_SNMP_SOVERSION}.${PROJECT_VERSION_MINOR}.0
  SOVERSION ${MORV_SNMP_SOVERSION}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

morv_add_unit_test(morv_snmp_table_test QT_MAIN
  SOURCES request_table_test.cpp flat_index_test.cpp id_window_index_test.cpp
  LIBS morv_snmp_internals)
