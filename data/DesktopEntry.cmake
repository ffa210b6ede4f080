# The desktop entry, written for the place its launcher lies in. A menu starts a program by the
# entry's Exec= and shows the entry only when TryExec= finds it; a name looked up on the PATH would
# miss a launcher in ~/.local/bin until the user logs in again, since the session's PATH was set
# before that folder existed. So the entry names the launcher by its full path.
#
# As an install script (install(SCRIPT)), with HOMOTHETY_ENTRY_TEMPLATE, HOMOTHETY_ENTRY_WORK (a
# folder in the build), HOMOTHETY_ENTRY_NAME, HOMOTHETY_ENTRY_FOLDER (share/applications) and
# HOMOTHETY_BINDIR set: writes the entry for CMAKE_INSTALL_PREFIX and installs it. As CPack's pre-build script:
# rewrites the staged entry of the archive, which is unpacked into ~/.local (see the README), to
# start the launcher there.

# Exec=program as the desktop entry format quotes an argument: inside double quotes when it holds
# a reserved character, with ", `, $ and \ escaped; "%" doubled for the field codes; then the
# string escapes of every value (\ as \\).
function(homothety_exec_argument path out)
  set(value "${path}")
  if(value MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  string(REPLACE "\\" "\\\\" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The entry from its template: Exec= the given command line, and TryExec= the launcher when one
# is given.
function(homothety_write_entry template out exec try_exec)
  set(HOMOTHETY_EXEC "${exec}")
  if(try_exec)
    string(REPLACE "\\" "\\\\" try_exec "${try_exec}")
    set(HOMOTHETY_TRY_EXEC "TryExec=${try_exec}")
  else()
    set(HOMOTHETY_TRY_EXEC "# No TryExec: the launcher's place is known only where it is unpacked.")
  endif()
  configure_file("${template}" "${out}" @ONLY)
endfunction()

if(CPACK_TEMPORARY_DIRECTORY)
  # The archive's entry: the launcher in the user's ~/.local/bin, through the shell, which knows
  # $HOME; unpacked elsewhere, the launcher on the PATH.
  homothety_exec_argument([[p="$HOME/.local/bin/homothety"; [ -x "$p" ] || p=homothety; exec "$p"]] script)
  homothety_write_entry("${CPACK_HOMOTHETY_ENTRY_TEMPLATE}"
    "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_HOMOTHETY_ENTRY_FOLDER}/${CPACK_HOMOTHETY_ENTRY_NAME}"
    "sh -c ${script}" "")
elseif(HOMOTHETY_ENTRY_TEMPLATE)
  set(launcher "${CMAKE_INSTALL_PREFIX}/${HOMOTHETY_BINDIR}/homothety")
  homothety_exec_argument("${launcher}" exec)
  homothety_write_entry("${HOMOTHETY_ENTRY_TEMPLATE}" "${HOMOTHETY_ENTRY_WORK}/${HOMOTHETY_ENTRY_NAME}"
    "${exec}" "${launcher}")
  file(INSTALL "${HOMOTHETY_ENTRY_WORK}/${HOMOTHETY_ENTRY_NAME}"
       DESTINATION "${CMAKE_INSTALL_PREFIX}/${HOMOTHETY_ENTRY_FOLDER}")
endif()
