# Checks of the host-name build settings. The tool compares them with URL hosts as the URL parser leaves them (ASCII,
# lower case, no trailing dot), so a setting in another form would match nothing and refuse every download.

# kvr_check_host_setting(NAME): fails the configuration when the cache variable NAME is not such a host name.
function(kvr_check_host_setting name)
  set(value "${${name}}")
  if(value STREQUAL "")
    message(FATAL_ERROR "${name} is empty: give a host name, such as example.org")
  endif()
  string(TOLOWER "${value}" lower)
  if(NOT value STREQUAL lower)
    message(FATAL_ERROR "${name} \"${value}\" must be written in lower case: \"${lower}\"")
  endif()
  if(value MATCHES "\\.$")
    message(FATAL_ERROR "${name} \"${value}\" must not end with a dot")
  endif()
  if(NOT value MATCHES "^[a-z0-9-]+(\\.[a-z0-9-]+)*$")
    message(FATAL_ERROR
            "${name} \"${value}\" must be an ASCII host name: letters, digits and hyphens in labels joined by dots "
            "(an international name in its xn-- form)")
  endif()
endfunction()
