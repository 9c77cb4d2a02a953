# vorlane_check_service_url(<url>): stops the configure step unless <url> is
# a sound address for the panel service.
#
# Run as a script (cmake -DURL=<url> -P service_url.cmake) it checks URL and
# prints "service URL accepted"; the tests use that form.

# The page sends the operator's password to this address, so anything but
# https is refused unless the service runs on this very machine.
function(vorlane_check_service_url url)
  # scheme://host[:port][path]; the host has no user name, blank or bracket inside.
  set(host_regex "^(https?)://(\\[[^] \t/]*\\]|[^] \t/?#@:[]*)(:[0-9]+)?([/?#].*)?$")
  if(NOT url MATCHES "${host_regex}")
    message(FATAL_ERROR "VORLANE_SERVICE_URL \"${url}\" is not an http(s) address "
                        "with a plain host (no user name, no blanks)")
  endif()
  set(scheme "${CMAKE_MATCH_1}")
  string(TOLOWER "${CMAKE_MATCH_2}" host)
  if(scheme STREQUAL "https")
    if(host STREQUAL "")
      message(FATAL_ERROR "VORLANE_SERVICE_URL \"${url}\" has no host")
    endif()
    return()
  endif()
  set(loopback FALSE)
  if(host STREQUAL "localhost" OR host STREQUAL "[::1]")
    set(loopback TRUE)
  elseif(host MATCHES "^127\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(loopback TRUE)
    foreach(octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
      if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
        set(loopback FALSE)
      endif()
    endforeach()
  endif()
  if(NOT loopback)
    message(FATAL_ERROR "VORLANE_SERVICE_URL \"${url}\" must use https: plain http is "
                        "allowed only for a service on this machine (127.0.0.0/8, ::1, localhost)")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED URL)
  vorlane_check_service_url("${URL}")
  message(STATUS "service URL accepted")
endif()
