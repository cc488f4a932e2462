# The header-only libraries from Debian's packages, each as a target, so that a module links what it uses and
# nothing is found on an include path by chance: CLI11::CLI11, nlohmann_json::nlohmann_json, and
# tomlplusplus::header_only (toml++ as headers, reporting errors as values: Debian's own toml++ target is its compiled
# library, built to throw).
#
# Natively, CLI11 and nlohmann-json come from the packages' own CMake files. Cross-compiling for Windows, /usr/include
# as a whole must stay off the compiler's path (its glibc headers would shadow mingw's): each library's folder is
# linked into a folder of its own in the build tree, which only the targets that use the library search.
function(kvr_host_header_library target folder)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/setup")
  endif()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  if(CMAKE_CROSSCOMPILING)
    string(REPLACE "::" "-" name ${target})
    set(headers ${CMAKE_BINARY_DIR}/host-headers/${name})
    file(MAKE_DIRECTORY ${headers})
    file(CREATE_LINK /usr/include/${folder} ${headers}/${folder} SYMBOLIC)
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${headers})
  endif()
endfunction()

if(CMAKE_CROSSCOMPILING)
  kvr_host_header_library(CLI11::CLI11 CLI)
  kvr_host_header_library(nlohmann_json::nlohmann_json nlohmann)
else()
  find_package(CLI11 CONFIG REQUIRED)
  find_package(nlohmann_json 3 CONFIG REQUIRED)
endif()
kvr_host_header_library(tomlplusplus::header_only toml++)
set_target_properties(tomlplusplus::header_only PROPERTIES INTERFACE_COMPILE_DEFINITIONS
                                                           "TOML_HEADER_ONLY=1;TOML_EXCEPTIONS=0")
