# vivev_version: the project's version as a generated header, "vivev_version.h", for every program.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/vivev_version.h @ONLY)
add_library(vivev_version INTERFACE)
target_include_directories(vivev_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_library(vivev::version ALIAS vivev_version)

# The day the release named by the project's version was made: the metainfo's release entry, the
# package's changelog and the manual pages' date. Change it with the version.
set(VIVEV_RELEASE_DATE 2026-12-12)
