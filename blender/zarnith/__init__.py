# The Zarnith add-on: lets the Zarnith asset library send assets into this
# Blender. While enabled in Blender's window it announces itself with a small
# registration file and answers import requests on a local port; headless
# Blender (blender -b) serves through serve_until_stopped().

bl_info = {
    "name": "Zarnith",
    "author": "Zarnith",
    "version": (1, 0, 0),
    "blender": (3, 4, 0),
    "location": "Runs in the background; status in Preferences > Add-ons > Zarnith",
    "description": "Receives meshes, materials and HDRIs sent from the Zarnith asset library",
    "category": "Import-Export",
}

if "bpy" in locals():
    import importlib

    registration = importlib.reload(registration)  # noqa: F821
    server = importlib.reload(server)  # noqa: F821
    materials = importlib.reload(materials)  # noqa: F821
    importer = importlib.reload(importer)  # noqa: F821
    service = importlib.reload(service)  # noqa: F821
else:
    from . import registration, server, materials, importer, service

import bpy


class ZarnithPreferences(bpy.types.AddonPreferences):
    bl_idname = __name__

    def draw(self, context):
        layout = self.layout
        running = service.current()
        if running is None:
            if bpy.app.background:
                layout.label(text="Background Blender: start serving with zarnith.serve_until_stopped().")
            else:
                layout.label(text="Not serving: see the system console for the reason.", icon="ERROR")
            return
        layout.label(text="Listening on 127.0.0.1:%d" % running.port, icon="CHECKMARK")
        layout.label(text="Registration: %s" % running.registration_path)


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
