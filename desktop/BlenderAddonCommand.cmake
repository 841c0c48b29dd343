# The command that installs the Blender add-on (scripts/install-blender-addon.sh)
# with the folder of the add-on's files written into it. Included when
# configuring (the copy beside the program in the build folder, which uses the
# source tree's files) and when installing (the copy in bin, which uses the
# installed files).
function(kolvex_blender_addon_command script addon_root out_var)
  file(READ "${script}" text)
  # Single quotes keep the shell from reading anything in the path.
  string(REPLACE "'" "'\\''" quoted "${addon_root}")
  set(marker "\naddon_root=\"\"\n")
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${script} has no empty addon_root line to fill in")
  endif()
  string(REPLACE "${marker}" "\naddon_root='${quoted}'\n" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
