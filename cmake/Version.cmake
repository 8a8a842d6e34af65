# vivev_version: the project's version as a generated header, "vivev_version.h", for every program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/vivev_version.h @ONLY)
add_library(vivev_version INTERFACE)
target_include_directories(vivev_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_library(vivev::version ALIAS vivev_version)
