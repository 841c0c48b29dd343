# Installs or removes the Zarnith add-on in the Blender that runs this file,
# for the user running it, and saves that user's preferences:
#   blender -b --python install_addon.py -- install PACKAGE_FOLDER
#   blender -b --python install_addon.py -- remove
# Blender must start with the user's own preferences (no --factory-startup),
# or saving them would replace the user's settings with the defaults.
# Background Blender has no window, so only calls that need none are used
# (the add-on manager's operators for removing redraw a window area).

import os
import shutil
import stat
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


def addons_folder():
    return bpy.utils.user_resource("SCRIPTS", path="addons")


def addon_folder():
    return os.path.join(addons_folder(), MODULE)


def installed_paths():
    """The add-on's files in the user's add-on folder: its package, or a
    single module file an older install may have left."""
    found = []
    for path in (addon_folder(), addon_folder() + ".py"):
        try:
            os.lstat(path)
            found.append(path)
        except FileNotFoundError:
            pass
    return found


def disable():
    """Turns the add-on off and takes it out of the preferences' list, so a
    later start does not look for it."""
    if MODULE in bpy.context.preferences.addons or MODULE in sys.modules:
        addon_utils.disable(MODULE, default_set=True)
    if MODULE in bpy.context.preferences.addons:
        bpy.context.preferences.addons.remove(bpy.context.preferences.addons[MODULE])


def delete(path):
    info = os.lstat(path)
    if stat.S_ISDIR(info.st_mode):
        shutil.rmtree(path)
    else:
        os.unlink(path)  # a file, or a link the user made: the link goes, not its target


def install(source):
    if not os.path.isfile(os.path.join(source, "__init__.py")):
        fail("%s does not hold the add-on" % source)
    reinstall = bool(installed_paths())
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
    if reinstall:
        print("Restart Blender if it is running: a running Blender keeps the add-on it "
              "started with until it is restarted.")


def remove():
    paths = installed_paths()
    disable()
    for path in paths:
        try:
            delete(path)
        except OSError as error:
            fail("could not remove %s: %s" % (path, error))
    addon_utils.modules_refresh()
    bpy.ops.wm.save_userpref()
    if paths:
        print("Removed the Zarnith add-on from %s and saved Blender's preferences."
              % addons_folder())
        print("Restart Blender if it is running: a running Blender keeps the add-on it "
              "started with until it is restarted.")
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
