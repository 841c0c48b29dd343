# Run by `cmake --install` (install(SCRIPT) in CMakeLists.txt, which sets the
# KOLVEX_ENTRY_* variables first): writes the desktop entry with the installed
# program's full path and installs it under the prefix of this install.
foreach(name BINDIR DATADIR)
  set(folder "${KOLVEX_ENTRY_${name}}")
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(installed_${name} "${folder}")
endforeach()
set(KOLVEX_INSTALLED_PROGRAM "${installed_BINDIR}/kolvex")

# Written beside the build under a name of this install's own (two installs into
# different prefixes may run at once) and removed once installed, so that an install
# by root leaves nothing in the build folder its owner cannot remove.
string(SHA256 entry_tag "${KOLVEX_INSTALLED_PROGRAM}")
string(SUBSTRING "${entry_tag}" 0 16 entry_tag)
set(entry "${KOLVEX_ENTRY_WORK_FOLDER}/kolvex-${entry_tag}.desktop")
configure_file("${KOLVEX_ENTRY_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${installed_DATADIR}/applications" TYPE FILE
  RENAME kolvex.desktop FILES "${entry}")
file(REMOVE "${entry}")
