# Fails unless PROGRAM carries what Windows shows of a program: its icon, in the sizes Explorer
# and the title bars ask for (unless ICON is OFF: a console tool has none), and its version
# information with its name, version, copyright line and its own file name. The resources are
# read back from the .exe by the resource compiler itself.
#   cmake -DWINDRES=... -DPROGRAM=homothety.exe -DVERSION=1.0.0 [-DICON=OFF] -P WindowsResources.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc OUTPUT_VARIABLE rc RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${PROGRAM}")
endif()
string(REGEX MATCHALL "[0-9]+ 3 /\\* RT_ICON \\*/" icons "${rc}")
list(LENGTH icons images)
if((NOT DEFINED ICON OR ICON) AND (NOT rc MATCHES "1 14 /\\* RT_GROUP_ICON \\*/" OR images LESS 5))
  message(FATAL_ERROR "${PROGRAM}: no icon 1 with its 16 to 256 pixel images (${images} images)")
endif()
get_filename_component(name ${PROGRAM} NAME)
foreach(value
    "VALUE \"ProductName\", \"Homothety\""
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"LegalCopyright\", \"Copyright (c) the homothety authors\""
    "VALUE \"OriginalFilename\", \"${name}\"")
  string(FIND "${rc}" "${value}" at)
  if(at LESS 0)
    message(FATAL_ERROR "${PROGRAM}: the version information lacks ${value}")
  endif()
endforeach()
string(REPLACE "." ", " numbers "${VERSION}")
if(NOT rc MATCHES "FILEVERSION ${numbers}, 0")
  message(FATAL_ERROR "${PROGRAM}: the version information's FILEVERSION is not ${VERSION}")
endif()
