# Shared helpers: one library per folder, its sources globbed from that folder alone.

function(vivev_warnings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(VIVEV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# vivev_library(<name> [RECURSE] [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [EXCLUDE <files>...])
# Globs *.cpp/*.c of the calling folder (and below it with RECURSE). A folder without
# sources yet becomes an INTERFACE library so the graph stays whole while it grows.
# EXCLUDE names files (relative to the folder) that this system's build leaves out.
function(vivev_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(file ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${VIVEV_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    vivev_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${VIVEV_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
  add_library(vivev::${name} ALIAS ${name})
endfunction()

# vivev_test(<name> SOURCES <files>... LIBS <targets>... [LABELS <labels>...] [TIMEOUT <s>]
#            [RESOURCE_LOCK <resource>])
# RESOURCE_LOCK keeps the program's tests from running at the same time as each other and as any
# other test that names the same resource.
function(vivev_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(extra_properties)
  if(ARG_RESOURCE_LOCK)
    set(extra_properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${VIVEV_ROOT})
  vivev_warnings(${name})
  # Discovered tests take one label from their properties (a list would spill into the next keys),
  # so every label of the folder is set on the folder, which ctest applies to all its tests.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing a Windows test program under Wine can outlast the default 5 s while Wine warms up.
    DISCOVERY_TIMEOUT 60
    # The texts tests look for are Russian whatever the developer's locale; tests of the language
    # choice set their own.
    # The lock objects a test's programs leave are swept once every test is done (the fixture):
    # removed by each test as it ends, they could go while an overlapping test still uses them.
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "VIVEV_LANG=ru"
               ENVIRONMENT_MODIFICATION "VIVEV_TEST_OBJECTS_SWEPT=set:1" FIXTURES_REQUIRED program_objects
               ${extra_properties})
endfunction()
