# The Zarnith add-on: lets the Zarnith asset library send assets into this
# Blender. While enabled in Blender's window it announces itself with a small
# registration file and answers import requests on a local port; headless
# Blender (blender -b) serves through serve_until_stopped().

bl_info = {
    "name": "Zarnith",
    "author": "Zarnith",
    "version": (1, 1, 0),
    "blender": (3, 4, 0),
    "location": "Runs in the background; status in Preferences > Add-ons > Zarnith",
    "description": "Receives meshes, materials and HDRIs sent from the Zarnith asset library",
    "category": "Import-Export",
}

if "bpy" in locals():
    import importlib

    registration = importlib.reload(registration)  # noqa: F821
    server = importlib.reload(server)  # noqa: F821
    names = importlib.reload(names)  # noqa: F821
    filecheck = importlib.reload(filecheck)  # noqa: F821
    materials = importlib.reload(materials)  # noqa: F821
    references = importlib.reload(references)  # noqa: F821
    rollback = importlib.reload(rollback)  # noqa: F821
    importer = importlib.reload(importer)  # noqa: F821
    service = importlib.reload(service)  # noqa: F821
else:
    from . import (registration, server, names, filecheck, materials, references, rollback,
                   importer, service)

import bpy


def _wrapped_labels(layout, text, icon="NONE", width=90):
    """Labels do not wrap: a long reason is shown over several close lines."""
    import textwrap
    column = layout.column(align=True)
    for number, line in enumerate(textwrap.wrap(text, width) or [""]):
        column.label(text=line, icon=icon if number == 0 else "BLANK1")


class ZarnithPreferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    def draw(self, context):
        layout = self.layout
        running = service.current()
        problem = service.problem()
        if running is None:
            if bpy.app.background:
                layout.label(text="Background Blender: start serving with zarnith.serve_until_stopped().")
            elif problem:
                _wrapped_labels(layout, "Not serving: %s." % problem.removeprefix("not serving: "),
                                icon="ERROR")
                layout.label(text="Zarnith tries again by itself and serves once the cause is gone.",
                             icon="BLANK1")
            else:
                layout.label(text="Starting\u2026")
            return
        layout.label(text="Listening on 127.0.0.1:%d" % running.port, icon="CHECKMARK")
        layout.label(text="Registration: %s" % running.registration_path)
        if problem:
            _wrapped_labels(layout, problem[:1].upper() + problem[1:] + ".", icon="ERROR")


def serve_until_stopped(should_stop=None, poll_seconds=0.25):
    """Serves import requests until should_stop() is true or the process is
    asked to stop (SIGTERM, SIGINT). For blender -b, where timers never fire."""
    service.serve_until_stopped(should_stop, poll_seconds)


def register():
    bpy.utils.register_class(ZarnithPreferences)
    # Background Blender runs a script and quits: an instance that cannot
    # answer must not be announced, so it serves only when asked to.
    if not bpy.app.background:
        service.start_in_window()


def unregister():
    service.stop()
    bpy.utils.unregister_class(ZarnithPreferences)
