# Run by `cmake --install`, when the prefix is final: the desktop entry names
# the installed program by its absolute path. A bare name is looked up on the
# PATH of whoever opens a vevezedide: link, and a browser's PATH seldom holds
# ~/.local/bin: GIO then drops the entry and the link does nothing. The
# desktop database is refreshed so the handler is known at once; a staged
# install (DESTDIR) leaves that to its package on the target machine.
#
# Set before: DOVRA_DESKTOP_TEMPLATE (the entry with @DOVRA_DESKTOP_EXEC@),
# DOVRA_DESKTOP_BINDIR and DOVRA_DESKTOP_APPLICATIONS (relative to the prefix
# or absolute), DOVRA_DESKTOP_WORK (a folder for the written entry).

function(dovra_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

dovra_under_prefix(program "${DOVRA_DESKTOP_BINDIR}")
set(program "${program}/dovra-derez")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "a desktop entry cannot name ${program}: it holds a control character")
endif()

# The Exec key's quoting: a path with a reserved character goes in double
# quotes, with ", `, $ and \ escaped; "%" is doubled, as it starts a field
# code; then the entry's own string escape doubles every backslash.
set(exec "${program}")
if(exec MATCHES "[ \"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" DOVRA_DESKTOP_EXEC "${exec}")

get_filename_component(entry_name "${DOVRA_DESKTOP_TEMPLATE}" NAME_WLE)
set(entry "${DOVRA_DESKTOP_WORK}/${entry_name}")
configure_file("${DOVRA_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
dovra_under_prefix(applications "${DOVRA_DESKTOP_APPLICATIONS}")
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${entry}")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(DOVRA_UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(DOVRA_UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${DOVRA_UPDATE_DESKTOP_DATABASE}" "${applications}" RESULT_VARIABLE refreshed)
    if(NOT refreshed EQUAL 0)
      message(WARNING "update-desktop-database ${applications} failed (${refreshed}): the vevezedide: handler may be "
                      "known only after the desktop refreshes its database")
    endif()
  endif()
endif()
