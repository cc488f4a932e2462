# Shared helpers for the module targets: flags, sanitizers and test binaries.

# Options applied to every target of ours, never to third-party code.
add_library(kvr_options INTERFACE)
target_compile_features(kvr_options INTERFACE cxx_std_23)
target_compile_options(kvr_options INTERFACE -Wall -Wextra -Wpedantic)
target_include_directories(kvr_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/generated)
if(WIN32)
  target_compile_definitions(kvr_options INTERFACE NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()
if(KVR_SANITIZE)
  target_compile_options(kvr_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                               -fno-sanitize-recover=all)
  target_link_options(kvr_options INTERFACE -fsanitize=address,undefined)
endif()
if(KVR_FUZZ)
  # Every library of ours is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  target_compile_options(kvr_options INTERFACE -stdlib=libc++ -fsanitize=fuzzer-no-link,address,undefined -g)
  target_link_options(kvr_options INTERFACE -stdlib=libc++ -fsanitize=address,undefined)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so OUTPUT_VARIABLE KVR_FUZZ_LIBSTDCXX
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# kvr_module(name SOURCES ... DEPS ...): one static library per module.
function(kvr_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(kvr_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(kvr_${name} PUBLIC kvr_options ${ARG_DEPS})
endfunction()

# kvr_module_tests(name SOURCES ... DEPS ...): the module's test binary, linked only to what it declares.
function(kvr_module_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT KVR_BUILD_TESTS)
    return()
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  target_link_libraries(${name}_tests PRIVATE kvr_${name} ${ARG_DEPS} kvr_gtest_main)
  add_test(NAME ${name}_tests COMMAND ${name}_tests)
  set_property(GLOBAL APPEND PROPERTY KVR_TEST_BINARIES ${name}_tests)
endfunction()
