# The archive a Windows user unzips and runs: homothety.exe, homothety-render.exe, the sample
# picture beside them (so that "Draw" has a picture before the first fetch), the README and the
# licence.
# `cpack` in the build folder makes homothety-VERSION-win64.zip (win32 for the 32-bit build).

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
install(FILES ${archive_sample} ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION .)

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
