# The header-only libraries (CLI11, nlohmann-json, utfcpp) for the cross build. Their Debian
# packages name /usr/include, which would put the build machine's C headers ahead of mingw's, so
# the cross build sees only their own folders, linked into the build tree, and find_package()
# finds package files here that add nothing to these targets.
set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${host_headers}/utf8cpp)
foreach(link CLI nlohmann)
  file(CREATE_LINK /usr/include/${link} ${host_headers}/${link} SYMBOLIC)
endforeach()
file(CREATE_LINK /usr/include/utf8cpp/utf8.h ${host_headers}/utf8cpp/utf8.h SYMBOLIC)
file(CREATE_LINK /usr/include/utf8cpp/utf8 ${host_headers}/utf8cpp/utf8 SYMBOLIC)

foreach(entry "CLI11::CLI11|${host_headers}" "nlohmann_json::nlohmann_json|${host_headers}"
        "utf8cpp|${host_headers}/utf8cpp")
  string(REPLACE "|" ";" parts ${entry})
  list(GET parts 0 target)
  list(GET parts 1 dir)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir})
endforeach()

foreach(package CLI11 nlohmann_json utf8cpp)
  file(WRITE ${host_headers}/cmake/${package}/${package}Config.cmake "# defined by HostHeaderLibraries.cmake\n")
  set(${package}_DIR ${host_headers}/cmake/${package} CACHE PATH "" FORCE)
endforeach()
