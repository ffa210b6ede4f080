# Fails unless each of PROGRAMS imports only DLLs that every Windows installation has, so that a
# copy of the .exe alone runs from any folder (the compiler's runtime linked in statically).
#   cmake -DOBJDUMP=... -DPROGRAMS=a.exe;b.exe -P WindowsImports.cmake
cmake_minimum_required(VERSION 3.25)
set(system_dlls
  kernel32.dll kernelbase.dll ntdll.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll
  advapi32.dll shell32.dll shlwapi.dll ole32.dll oleaut32.dll winhttp.dll ws2_32.dll
  bcrypt.dll crypt32.dll secur32.dll msvcrt.dll)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} could not read ${program}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  if(NOT imports)
    message(FATAL_ERROR "${program}: no imports found; is it a Windows program?")
  endif()
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: *" "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${program} needs ${dll}, which Windows does not bring")
    endif()
  endforeach()
  message(STATUS "${program}: ${imports}")
endforeach()
