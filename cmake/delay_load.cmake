# Delay-load import libraries for the system DLLs that the .exe loads from the system folder only (see
# src/platform/windows/system_libraries.cpp). Made at configure time from mingw-w64's own import libraries, with every
# function those name, so that any call the code makes links as before.

# kvr_delay_load_library(name dll): the imported target kvr_delay_<name>, standing in for lib<name>.a and the DLL
# `dll` (the name the system knows it by).
function(kvr_delay_load_library name dll)
  find_library(KVR_IMPORT_LIBRARY_${name} NAMES lib${name}.a REQUIRED)
  set(folder ${PROJECT_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_NM} -g ${KVR_IMPORT_LIBRARY_${name}} OUTPUT_VARIABLE symbols
                  RESULT_VARIABLE listed)
  string(REGEX MATCHALL " I __imp_[A-Za-z0-9_]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE " I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  list(SORT imports)
  if(NOT listed EQUAL 0 OR NOT imports)
    message(FATAL_ERROR "no functions found in ${KVR_IMPORT_LIBRARY_${name}}")
  endif()
  list(JOIN imports "\n" lines)
  file(CONFIGURE OUTPUT ${folder}/${name}.def CONTENT "LIBRARY ${dll}\nEXPORTS\n${lines}\n" @ONLY)
  set(library ${folder}/lib${name}_delay.a)
  if(NOT EXISTS ${library} OR ${folder}/${name}.def IS_NEWER_THAN ${library})
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${folder}/${name}.def --dllname ${dll}
                            --output-delaylib ${library} RESULT_VARIABLE made)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "dlltool could not make ${library}")
    endif()
  endif()
  add_library(kvr_delay_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(kvr_delay_${name} PROPERTIES IMPORTED_LOCATION ${library})
endfunction()
