# Node materials built from the texture files the app sends: one image node
# per channel wired into a Principled BSDF. Colour maps are read as sRGB and
# data maps (normal, roughness, metallic) as Non-Color; a DirectX-style
# normal map has its green channel flipped to Blender's OpenGL convention.
# Environment images become a world of their own.
#
# What the add-on makes carries the files it was made from (a custom
# property), so that sending the same files again reuses it instead of
# piling up copies, and so that it is never mistaken for the artist's own.

import json
import os

import bpy

from .filecheck import display
from .names import free_name, readable_name

COLOUR_ROLES = {"Base Color"}
DATA_ROLES = {"Normal", "Roughness", "Metallic"}
ROLES = COLOUR_ROLES | DATA_ROLES
# The custom property naming the files a data-block was made from.
SOURCE_PROPERTY = "zarnith_source"


def made_here(data):
    """Whether the add-on made this data-block."""
    return isinstance(data.get(SOURCE_PROPERTY), str)


def _made_from(collection, source):
    return next((item for item in collection
                 if item.library is None and item.get(SOURCE_PROPERTY) == source), None)


def load_image(path, colorspace=None):
    """The image at `path`, read as `colorspace` (None: Blender's choice).
    An image the add-on loaded from that file before is reused; one the
    artist loaded is left alone, its colour space included. Raises
    RuntimeError when Blender cannot read the file; no image is left behind
    then."""
    source = json.dumps([os.path.abspath(path), colorspace or ""])
    image = _made_from(bpy.data.images, source)
    if image is not None:
        return image
    image = bpy.data.images.load(path, check_existing=False)
    # Loading is lazy: asking for the size reads the file.
    if image.size[0] == 0 or image.size[1] == 0:
        bpy.data.images.remove(image)
        raise RuntimeError("Blender cannot read the image %s" % path)
    if colorspace is not None:
        image.colorspace_settings.name = colorspace
    image[SOURCE_PROPERTY] = source
    return image


def _flip_green(tree, colour_output, x, y):
    """OpenGL normals from DirectX ones: G becomes 1 - G."""
    separate = tree.nodes.new("ShaderNodeSeparateColor")
    separate.location = (x, y)
    invert = tree.nodes.new("ShaderNodeMath")
    invert.operation = "SUBTRACT"
    invert.inputs[0].default_value = 1.0
    invert.label = "Flip Green (DirectX)"
    invert.location = (x + 180, y - 40)
    combine = tree.nodes.new("ShaderNodeCombineColor")
    combine.location = (x + 360, y)
    links = tree.links
    links.new(colour_output, separate.inputs["Color"])
    links.new(separate.outputs["Red"], combine.inputs["Red"])
    links.new(separate.outputs["Green"], invert.inputs[1])
    links.new(invert.outputs["Value"], combine.inputs["Green"])
    links.new(separate.outputs["Blue"], combine.inputs["Blue"])
    return combine.outputs["Color"]


def _node(tree, kind, idname):
    """The tree's first node of `kind` (as a new node tree holds it), or a
    new one made from `idname`, and whether it was made here."""
    node = next((n for n in tree.nodes if n.type == kind), None)
    if node is not None:
        return node, False
    return tree.nodes.new(idname), True


def _build_material(name, textures, problems):
    """The new material and how many of its maps Blender could read."""
    material = bpy.data.materials.new(free_name(bpy.data.materials, name))
    material.use_nodes = True
    tree = material.node_tree
    bsdf, _ = _node(tree, "BSDF_PRINCIPLED", "ShaderNodeBsdfPrincipled")
    x = bsdf.location.x - 900
    y = bsdf.location.y
    loaded = 0
    for role, path, convention in textures:
        image = _sent_image(role, path, problems)
        if image is None:
            continue
        loaded += 1
        _wire_map(tree, bsdf, role, image, convention, x, y)
        y -= 300
    return material, loaded


def _sent_image(role, path, problems):
    """The add-on's own image of a sent map, read in the colour space of its
    role; None, with a line in `problems`, when Blender cannot read it."""
    try:
        return load_image(path, "sRGB" if role in COLOUR_ROLES else "Non-Color")
    except RuntimeError:
        problems.append("Blender cannot read the %s texture %s" % (role, display(path)))
        return None


def _wire_map(tree, bsdf, role, image, convention, x, y):
    """An image node of `image` at (x, y) feeding the BSDF's input of `role`."""
    links = tree.links
    node = tree.nodes.new("ShaderNodeTexImage")
    node.image = image
    node.label = role
    node.location = (x, y)
    colour = node.outputs["Color"]
    if role == "Normal":
        if convention.strip().upper() == "DX":
            colour = _flip_green(tree, colour, x + 300, y)
        normal_map = tree.nodes.new("ShaderNodeNormalMap")
        normal_map.location = (bsdf.location.x - 220, y)
        links.new(colour, normal_map.inputs["Color"])
        links.new(normal_map.outputs["Normal"], bsdf.inputs["Normal"])
    else:
        links.new(colour, bsdf.inputs[role])


def _drop_unused(tree, node, keep):
    """Removes `node` when nothing reads it any more, and then what only it
    read (an importer's image node and its normal map node)."""
    if node in keep or node.type.startswith("OUTPUT") or any(o.links for o in node.outputs):
        return
    upstream = [link.from_node for socket in node.inputs for link in socket.links]
    tree.nodes.remove(node)
    for other in upstream:
        _drop_unused(tree, other, keep)


def fill_slots(material, textures, problems):
    """Puts the sent maps into the inputs of their roles on an imported
    material's Principled BSDF, in place of what fed those inputs; the
    material keeps its name, its colours and its other maps. Maps Blender
    cannot read are left out, each with a line in `problems`. Returns how
    many maps went in."""
    tree = material.node_tree if material.use_nodes else None
    bsdf = next((n for n in tree.nodes if n.type == "BSDF_PRINCIPLED"), None) if tree else None
    if bsdf is None:
        problems.append("The material %s has no Principled BSDF for its maps"
                        % (readable_name(material) or "of the file"))
        return 0
    x = bsdf.location.x - 900
    y = bsdf.location.y + 300
    filled = 0
    for role, path, convention in textures:
        image = _sent_image(role, path, problems)
        if image is None:
            continue
        socket = bsdf.inputs[role]
        for link in list(socket.links):
            upstream = link.from_node
            tree.links.remove(link)
            _drop_unused(tree, upstream, {bsdf})
        _wire_map(tree, bsdf, role, image, convention, x, y)
        filled += 1
        y -= 300
    return filled


def material_for(name, textures, problems):
    """The node material named after `name` for (role, path, normal
    convention) triples whose roles are in ROLES: the one the add-on made
    from the same files before, or a new one under the next free name.
    Textures Blender cannot read are left out, each with a line in
    `problems`; when it can read none, no material is made (None): a
    material without maps is a blank one."""
    source = json.dumps({"name": name,
                         "textures": sorted([role, os.path.abspath(path), convention.strip().upper()]
                                            for role, path, convention in textures)})
    material = _made_from(bpy.data.materials, source)
    if material is None:
        material, loaded = _build_material(name, textures, problems)
        if loaded == 0:
            bpy.data.materials.remove(material)
            return None
        material[SOURCE_PROPERTY] = source
    return material


def assign_where_none(material, objects):
    """Gives the meshes in `objects` (new ones, just imported) that hold no
    material the material; the others keep theirs."""
    for obj in objects:
        if obj.type != "MESH" or obj.data is None:
            continue
        if any(slot.material is not None for slot in obj.material_slots):
            continue
        obj.data.materials.clear()
        obj.data.materials.append(material)


def assign_active_slot(material, obj):
    """Puts the material into the object's active slot, as dropping a
    material onto it does; a mesh without slots gets one. The other slots
    keep what they hold."""
    if len(obj.material_slots) == 0:
        obj.data.materials.append(material)
        obj.active_material_index = 0
    else:
        obj.active_material = material


def world_for(name, path):
    """A world showing the environment image at `path`: the one the add-on
    made from that file before, or a new one under the next free name."""
    source = json.dumps([os.path.abspath(path)])
    world = _made_from(bpy.data.worlds, source)
    if world is not None:
        return world
    image = load_image(path)
    world = bpy.data.worlds.new(free_name(bpy.data.worlds, name))
    world.use_nodes = True
    tree = world.node_tree
    output, _ = _node(tree, "OUTPUT_WORLD", "ShaderNodeOutputWorld")
    background, made = _node(tree, "BACKGROUND", "ShaderNodeBackground")
    if made:
        background.location = (output.location.x - 250, output.location.y)
    tree.links.new(background.outputs["Background"], output.inputs["Surface"])
    texture = tree.nodes.new("ShaderNodeTexEnvironment")
    texture.image = image
    texture.label = name
    texture.location = (background.location.x - 320, background.location.y)
    tree.links.new(texture.outputs["Color"], background.inputs["Color"])
    world[SOURCE_PROPERTY] = source
    return world
