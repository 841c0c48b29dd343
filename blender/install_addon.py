# Installs or removes the Zarnith add-on in the Blender that runs this file,
# for the user running it, and saves that user's preferences:
#   blender -b --python install_addon.py -- install PACKAGE_FOLDER
#   blender -b --python install_addon.py -- remove
# Blender must start with the user's own preferences (no --factory-startup),
# or saving them would replace the user's settings with the defaults.

import os
import sys
import tempfile
import zipfile

import addon_utils
import bpy

MODULE = "zarnith"


def fail(text):
    print("error: %s" % text, file=sys.stderr, flush=True)
    sys.exit(1)


def package_zip(source, target):
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(os.listdir(source)):
            if name.endswith(".py"):
                archive.write(os.path.join(source, name), os.path.join(MODULE, name))


def addon_folder():
    return os.path.join(bpy.utils.user_resource("SCRIPTS", path="addons"), MODULE)


def install(source):
    if not os.path.isfile(os.path.join(source, "__init__.py")):
        fail("%s does not hold the add-on" % source)
    with tempfile.TemporaryDirectory() as scratch:
        archive = os.path.join(scratch, MODULE + ".zip")
        package_zip(source, archive)
        if "FINISHED" not in bpy.ops.preferences.addon_install(filepath=archive, overwrite=True):
            fail("Blender did not install the add-on")
    # A copy already running in this Blender would keep the old code.
    if MODULE in bpy.context.preferences.addons:
        bpy.ops.preferences.addon_disable(module=MODULE)
    if "FINISHED" not in bpy.ops.preferences.addon_enable(module=MODULE):
        fail("Blender did not enable the add-on")
    if MODULE not in bpy.context.preferences.addons:
        fail("the add-on is installed but Blender did not enable it")
    bpy.ops.wm.save_userpref()
    print("Installed the Zarnith add-on in %s" % addon_folder())
    print("Enabled it and saved Blender %s's preferences (%s)."
          % (bpy.app.version_string, bpy.utils.user_resource("CONFIG")))


def remove():
    if MODULE in bpy.context.preferences.addons:
        bpy.ops.preferences.addon_disable(module=MODULE)
    installed = any(module.__name__ == MODULE for module in addon_utils.modules(refresh=True))
    if installed:
        if "FINISHED" not in bpy.ops.preferences.addon_remove(module=MODULE):
            fail("Blender did not remove the add-on")
    bpy.ops.wm.save_userpref()
    if installed:
        print("Removed the Zarnith add-on from %s and saved Blender's preferences." % addon_folder())
    else:
        print("The Zarnith add-on was not installed in Blender %s; its preferences were saved "
              "with it disabled." % bpy.app.version_string)


arguments = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
if arguments[:1] == ["install"] and len(arguments) == 2:
    install(arguments[1])
elif arguments == ["remove"]:
    remove()
else:
    fail("usage: blender -b --python install_addon.py -- install FOLDER | remove")
