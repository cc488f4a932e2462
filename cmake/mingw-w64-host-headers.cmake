# Header-only libraries for the Windows build, taken from Debian's packages.
#
# /usr/include as a whole must stay off the cross compiler's path (its glibc headers would shadow mingw's), so only
# the library folders are linked into a folder of the build tree, which every target then searches.
set(kvr_host_headers ${CMAKE_BINARY_DIR}/host-headers)
foreach(library CLI nlohmann toml++)
  if(NOT EXISTS /usr/include/${library})
    message(FATAL_ERROR "/usr/include/${library} is missing: run scripts/setup")
  endif()
  file(MAKE_DIRECTORY ${kvr_host_headers})
  file(CREATE_LINK /usr/include/${library} ${kvr_host_headers}/${library} SYMBOLIC)
endforeach()
include_directories(SYSTEM ${kvr_host_headers})
