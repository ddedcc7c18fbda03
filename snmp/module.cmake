# The SNMP manager interface behind the exported functions: request table, trap registrations, the
# module with its hidden window, and the C face of the message windows for client modules. The
# morv executable links it whole (WHOLE_ARCHIVE, ENABLE_EXPORTS) so every exported function stays.
add_library(morv_snmp STATIC
  morv_snmp.h
  request_table.cpp request_table.h
  snmp_module.cpp snmp_module.h
  window_api.cpp
)
target_link_libraries(morv_snmp PUBLIC morv_snmp_codec morv_platform Qt6::Core Qt6::Network)

morv_add_unit_test(morv_snmp_table_test NO_MAIN
  SOURCES request_table_test.cpp
  LIBS morv_snmp)
