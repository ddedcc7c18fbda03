# The SNMP manager interface behind the exported functions: request table, trap registrations, the
# module with its hidden window, and the C face of the message windows for client modules.
# A shared library: the morv program links it, and so does every client module (morv-snmp is the
# reference one), so a module loaded into morv shares the one instance of the interface. It carries
# the codec, the message windows and the memory blocks inside it; the public C header
# (morv_snmp.h) is its interface. Raise MORV_SNMP_SOVERSION whenever that interface or one of its
# records changes incompatibly.
set(MORV_SNMP_SOVERSION 1)
add_library(morv_snmp SHARED
  morv_snmp.h
  request_table.cpp request_table.h
  snmp_module.cpp snmp_module.h
  window_api.cpp
)
target_link_libraries(morv_snmp PUBLIC morv_snmp_codec morv_platform Qt6::Core Qt6::Network)
set_target_properties(morv_snmp PROPERTIES
  OUTPUT_NAME morv-snmp
  VERSION ${MORV_SNMP_SOVERSION}.${PROJECT_VERSION_MINOR}.0
  SOVERSION ${MORV_SNMP_SOVERSION}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
# The static pieces that go into the shared library.
set_target_properties(morv_snmp_codec morv_platform morv_memblock PROPERTIES
  POSITION_INDEPENDENT_CODE ON)

morv_add_unit_test(morv_snmp_table_test QT_MAIN
  SOURCES request_table_test.cpp
  LIBS morv_snmp)
