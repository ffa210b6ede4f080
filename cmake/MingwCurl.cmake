# The cross builds for Windows take the static libcurl that scripts/mingw-curl.sh builds once per
# machine from Debian's curl source (Debian has no libcurl for MinGW); its folder joins the roots
# that find_package searches, so that find_package(CURL) finds it as any libcurl. A native
# Windows build does not come here and takes the libcurl of its own package manager (vcpkg,
# MSYS2).
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86")
  set(homothety_curl_arch i686)
else()
  set(homothety_curl_arch x86_64)
endif()
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/mingw-curl.sh ${homothety_curl_arch}
  OUTPUT_VARIABLE homothety_curl_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE homothety_curl_log RESULT_VARIABLE homothety_curl_status)
if(NOT homothety_curl_status EQUAL 0)
  message(FATAL_ERROR "The MinGW libcurl could not be built:\n${homothety_curl_log}")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${homothety_curl_prefix})
