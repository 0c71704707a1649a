# Writes the manual page for the prefix being installed to and installs it
# compressed. Run by the install step (data/CMakeLists.txt), which sets the
# REELDECK_* values and PROJECT_VERSION; CMAKE_INSTALL_PREFIX is the prefix
# of this install, and file(INSTALL) adds DESTDIR as install() does.

# An install folder may be given relative to the prefix or in full.
function(reeldeck_full_path result folder)
  if(IS_ABSOLUTE "${folder}")
    set(${result} "${folder}" PARENT_SCOPE)
  else()
    set(${result} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

# A path as roff text: a backslash starts an escape and a plain - may be
# set as a hyphen, so both are escaped.
function(reeldeck_roff_text result text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

reeldeck_full_path(_bindir "${REELDECK_BINDIR}")
reeldeck_full_path(_program_dir "${REELDECK_PROGRAM_DIR}")
reeldeck_full_path(_mandir "${REELDECK_MANDIR}")
reeldeck_roff_text(REELDECK_MAN_BINDIR "${_bindir}")
reeldeck_roff_text(REELDECK_MAN_PROGRAM_DIR "${_program_dir}")

# Written in a folder of its own outside the build tree, so that an install
# as root (sudo) leaves no file of root's in a user's build.
string(RANDOM LENGTH 12 _tag)
if(DEFINED ENV{TMPDIR})
  set(_work "$ENV{TMPDIR}/reeldeck-manpage-${_tag}")
else()
  set(_work "/tmp/reeldeck-manpage-${_tag}")
endif()
configure_file("${REELDECK_MAN_SOURCE}" "${_work}/reeldeck.1" @ONLY)
# -n leaves the time stamp out, so the same page gives the same file.
execute_process(COMMAND "${REELDECK_GZIP}" -9nf "${_work}/reeldeck.1" RESULT_VARIABLE _failed)
if(_failed)
  file(REMOVE_RECURSE "${_work}")
  message(FATAL_ERROR "gzip could not compress the manual page")
endif()
file(INSTALL "${_work}/reeldeck.1.gz" DESTINATION "${_mandir}/man1"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${_work}")
