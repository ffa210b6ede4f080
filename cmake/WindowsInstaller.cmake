# Makes a Windows build's setup program, homothety-VERSION-SYSTEM-setup.exe, in OUTPUT (the build
# folder unless given): the build's install, stripped, into a folder of its own, packed by
# makensis. Run through the build's windows-installer.cmake, which names the build, its version,
# its system (win64 or win32), the icon, the NSIS script and makensis.
#   cmake [-DOUTPUT=FOLDER] -P BUILD/windows-installer.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT MAKENSIS)
  message(FATAL_ERROR "NSIS's makensis is missing (Debian's nsis); configure the build again once it is there")
endif()
if(NOT OUTPUT)
  set(OUTPUT ${BUILD})
endif()
get_filename_component(OUTPUT ${OUTPUT} ABSOLUTE)
set(stage ${BUILD}/installer-stage)
set(installer ${OUTPUT}/homothety-${VERSION}-${SYSTEM}-setup.exe)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${stage} --strip
                OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The install of ${BUILD} failed: is it built?")
endif()
execute_process(COMMAND ${MAKENSIS} -V2 -DVERSION=${VERSION} -DARCH=${SYSTEM} -DSTAGE=${stage} -DICON=${ICON}
                        -DOUTFILE=${installer} ${SCRIPT}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis could not make ${installer}")
endif()

# A setup program for the build's processor: a 64-bit one runs where only 64-bit programs start,
# as the program it installs. The PE header's machine field lies 4 bytes after the header's
# offset, which the DOS header holds at byte 60.
function(little_endian file offset size result)
  file(READ ${file} hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(at RANGE ${last} 0 -1)
    math(EXPR byte_at "${at} * 2")
    string(SUBSTRING ${hex} ${byte_at} 2 byte)
    math(EXPR value "${value} * 256 + 0x${byte}")
  endforeach()
  set(${result} ${value} PARENT_SCOPE)
endfunction()
little_endian(${installer} 60 4 header)
math(EXPR machine_at "${header} + 4")
little_endian(${installer} ${machine_at} 2 machine)
if(SYSTEM STREQUAL win64)
  set(expected 34404)  # IMAGE_FILE_MACHINE_AMD64
else()
  set(expected 332)  # IMAGE_FILE_MACHINE_I386
endif()
if(NOT machine EQUAL expected)
  message(FATAL_ERROR "${installer} is made for the machine ${machine}, not ${expected}")
endif()
message(STATUS "Made ${installer}")
