# Fails unless PROGRAM, started with no display to show its windows on, ends with code 1 and one
# line on standard error that says how to give it one, for each way of having none: no display
# set, and an X display set that does not answer.
#   cmake -DPROGRAM=.../homothety -P NoDisplay.cmake
cmake_minimum_required(VERSION 3.25)
set(expected "^homothety: cannot show its windows: [^\n]+; it needs an X display \\(DISPLAY\\) or a Wayland compositor \\(WAYLAND_DISPLAY\\), or a virtual X server such as Xvfb \\(xvfb-run homothety\\)\n$")
foreach(display "" ":0.invalid")
  set(environment -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOMOTHETY_HOST=)
  if(display)
    list(APPEND environment DISPLAY=${display})
  endif()
  execute_process(COMMAND env ${environment} ${PROGRAM}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT status STREQUAL "1" OR NOT err MATCHES "${expected}" OR NOT out STREQUAL "")
    message(FATAL_ERROR "DISPLAY='${display}': exit ${status}, standard error:\n${err}standard output:\n${out}")
  endif()
  message(STATUS "DISPLAY='${display}': ${err}")
endforeach()
