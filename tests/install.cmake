# SPDX-License-Identifier: Apache-2.0
# The installed tree: `cmake --install` into a temporary folder, then every file where it belongs,
# the man pages against the programs' --help, and a client module built with pkg-config against the
# installed header and library. Sends nothing.
find_package(PkgConfig REQUIRED)
add_test(NAME install_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/install_client.c ${CMAKE_C_COMPILER}
    ${PKG_CONFIG_EXECUTABLE})
set_tests_properties(install_test PROPERTIES LABELS install TIMEOUT 300)
