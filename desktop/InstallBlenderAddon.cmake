# Run by `cmake --install` (install(SCRIPT) in CMakeLists.txt, which sets the
# KOLVEX_ADDON_* variables first): installs the command that puts the Blender
# add-on into the user's Blender, with the installed add-on's folder written in.
foreach(name BINDIR DATADIR)
  set(folder "${KOLVEX_ADDON_${name}}")
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(installed_${name} "${folder}")
endforeach()

include("${KOLVEX_ADDON_HELPER}")
kolvex_blender_addon_command("${KOLVEX_ADDON_SCRIPT}" "${installed_DATADIR}/kolvex/blender" text)

# Written beside the build under a name of this install's own, as the desktop
# entry is, and removed once installed.
string(SHA256 command_tag "${installed_BINDIR}")
string(SUBSTRING "${command_tag}" 0 16 command_tag)
set(command "${KOLVEX_ADDON_WORK_FOLDER}/kolvex-install-blender-addon-${command_tag}")
file(WRITE "${command}" "${text}")
file(INSTALL DESTINATION "${installed_BINDIR}" TYPE PROGRAM
  RENAME kolvex-install-blender-addon FILES "${command}")
file(REMOVE "${command}")
