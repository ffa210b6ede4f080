# The archive a Windows user unzips and runs: homothety.exe, homothety-render.exe, the sample
# picture beside them (so that "Draw" has a picture before the first fetch), the README for
# Windows users and the licence. The setup program installs the same files.
# `cpack` in the build folder makes homothety-VERSION-win64.zip (win32 for the 32-bit build);
# `cmake -P windows-installer.cmake` there makes homothety-VERSION-win64-setup.exe.

# The sample as make-sample draws it, in a folder of its own: the picture beside homothety.exe in
# the build folder may be a fetched one. A build whose programs cannot run here (32-bit Windows)
# has it drawn by the make-sample that HOMOTHETY_SAMPLE_MAKER names, which draws the same bytes.
set(HOMOTHETY_SAMPLE_MAKER "" CACHE FILEPATH
    "A make-sample that runs on this machine, for builds whose own cannot run here")
set(archive_sample ${CMAKE_BINARY_DIR}/archive/IOSM.bmp)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(NOT HOMOTHETY_SAMPLE_MAKER)
    message(FATAL_ERROR "This build's programs cannot run here: set HOMOTHETY_SAMPLE_MAKER")
  endif()
  set(sample_maker ${HOMOTHETY_SAMPLE_MAKER})
else()
  set(sample_maker make-sample)
endif()
add_custom_command(OUTPUT ${archive_sample}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${archive_sample}
  COMMAND ${sample_maker} ${archive_sample}
  DEPENDS make-sample
  COMMENT "Sample picture for the archive"
  VERBATIM)
add_custom_target(archive_sample ALL DEPENDS ${archive_sample})

install(TARGETS homothety homothety-render RUNTIME DESTINATION .)
# Text files as Notepad opens them with a double click: named .txt, with Windows line ends.
configure_file(${CMAKE_SOURCE_DIR}/data/windows/README.txt ${CMAKE_BINARY_DIR}/archive/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/archive/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${archive_sample} ${CMAKE_BINARY_DIR}/archive/README.txt ${CMAKE_BINARY_DIR}/archive/LICENSE.txt
        DESTINATION .)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME homothety)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME homothety-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
# For the test that unpacks it.
set(HOMOTHETY_ARCHIVE ${CMAKE_BINARY_DIR}/homothety-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}.zip)

# The setup program: what the install rules above put into a folder of its own, packed by NSIS's
# makensis (Debian's nsis) with data/windows/homothety.nsi.
find_program(HOMOTHETY_MAKENSIS makensis DOC "NSIS's makensis, which makes the setup program")
set(HOMOTHETY_INSTALLER ${CMAKE_BINARY_DIR}/homothety-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}-setup.exe)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/windows-installer.cmake @ONLY CONTENT [[
# Makes this build's setup program: cmake [-DOUTPUT=FOLDER] -P windows-installer.cmake
set(BUILD "@CMAKE_BINARY_DIR@")
set(VERSION "@PROJECT_VERSION@")
set(SYSTEM "@CPACK_SYSTEM_NAME@")
set(ICON "@HOMOTHETY_ICON_DIR@/icon.ico")
set(SCRIPT "@CMAKE_SOURCE_DIR@/data/windows/homothety.nsi")
set(MAKENSIS "@HOMOTHETY_MAKENSIS@")
include("@CMAKE_SOURCE_DIR@/cmake/WindowsInstaller.cmake")
]])
