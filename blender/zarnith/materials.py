# Node materials built from the texture files the app sends: one image node
# per channel wired into a Principled BSDF. Colour maps are read as sRGB and
# data maps (normal, roughness, metallic) as Non-Color; a DirectX-style
# normal map has its green channel flipped to Blender's OpenGL convention.

import bpy

COLOUR_ROLES = {"Base Color"}
DATA_ROLES = {"Normal", "Roughness", "Metallic"}
ROLES = COLOUR_ROLES | DATA_ROLES


def load_image(path):
    """The image at `path`, loaded once per file. Raises RuntimeError when
    Blender cannot read it; no image is left behind then."""
    image = bpy.data.images.load(path, check_existing=True)
    # Loading is lazy: asking for the size reads the file.
    if image.size[0] == 0 or image.size[1] == 0:
        if image.users == 0:
            bpy.data.images.remove(image)
        raise RuntimeError("Blender cannot read the image %s" % path)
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


def build_material(name, textures):
    """A new node material named `name` from (role, path, normal convention)
    triples; roles outside ROLES must be filtered out before."""
    material = bpy.data.materials.new(name)
    material.use_nodes = True
    tree = material.node_tree
    bsdf = next((n for n in tree.nodes if n.type == "BSDF_PRINCIPLED"), None)
    if bsdf is None:
        bsdf = tree.nodes.new("ShaderNodeBsdfPrincipled")
    links = tree.links
    x = bsdf.location.x - 900
    y = bsdf.location.y
    for role, path, convention in textures:
        node = tree.nodes.new("ShaderNodeTexImage")
        node.image = load_image(path)
        node.label = role
        node.location = (x, y)
        node.image.colorspace_settings.name = "sRGB" if role in COLOUR_ROLES else "Non-Color"
        colour = node.outputs["Color"]
        if role == "Base Color":
            links.new(colour, bsdf.inputs["Base Color"])
        elif role == "Normal":
            if convention.strip().upper() == "DX":
                colour = _flip_green(tree, colour, x + 300, y)
            normal_map = tree.nodes.new("ShaderNodeNormalMap")
            normal_map.location = (bsdf.location.x - 220, y)
            links.new(colour, normal_map.inputs["Color"])
            links.new(normal_map.outputs["Normal"], bsdf.inputs["Normal"])
        elif role == "Roughness":
            links.new(colour, bsdf.inputs["Roughness"])
        elif role == "Metallic":
            links.new(colour, bsdf.inputs["Metallic"])
        y -= 300
    return material


def assign(material, objects):
    """Gives every mesh in `objects` the material alone; returns how many."""
    count = 0
    for obj in objects:
        if obj.type != "MESH" or obj.data is None:
            continue
        obj.data.materials.clear()
        obj.data.materials.append(material)
        count += 1
    return count
