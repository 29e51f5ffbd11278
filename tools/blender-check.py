# blender-check.py: loads a png-view folder in Blender (no window) and checks
# that Blender shows vomesh's picture on the terrain as vomesh meant it: for
# every corner of every face, the pixel Blender samples at the corner's
# texture coordinate is the pixel of level_tex.pnm that the corner's grid
# point belongs to (v = 0 the first row stored in that file). Optionally
# renders a view from straight above, x to the right.
#
#   blender -b --factory-startup --python tools/blender-check.py -- \
#       <view folder>/heightmap.obj <outputs>/level_tex.pnm [render.png]
#
# Run by hand: Blender is a large package that CI does not install.
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
obj_path, pnm_path = args[0], args[1]
render_path = args[2] if len(args) > 2 else None
failures = []


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def ReadPnm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255"
    return int(fields[1]), int(fields[2]), data[pos + 1:]


bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.wm.obj_import(filepath=obj_path)  # File > Import > Wavefront (.obj)
objects = [o for o in bpy.context.scene.objects if o.type == "MESH"]
Check("one mesh object", len(objects) == 1)
mesh = objects[0].data

width_px, height_px, pnm = ReadPnm(pnm_path)
columns, rows = width_px // 16, height_px // 16  # grid points: 4 per 64 pixels
Check("vertices: %d" % len(mesh.vertices), len(mesh.vertices) == columns * rows)
Check("triangles: %d" % len(mesh.polygons), len(mesh.polygons) == 2 * (columns - 1) * (rows - 1))

# The material and the picture Blender loaded for it.
images = [n.image for m in mesh.materials for n in m.node_tree.nodes if n.type == "TEX_IMAGE" and n.image]
Check("one image texture in the material", len(images) == 1)
image = images[0]
Check("image %s loaded, %d x %d" % (image.filepath, image.size[0], image.size[1]),
      image.has_data and tuple(image.size) == (width_px, height_px))
pixels = image.pixels[:]  # RGBA floats, row 0 = bottom row


def BlenderPixel(u, v):
    # The texel whose corner the coordinate names; Blender counts rows up
    # from the bottom of the picture.
    px = min(int(round(u * width_px)), width_px - 1)
    py = min(int(round(v * height_px)), height_px - 1)
    i = 4 * (py * width_px + px)
    return tuple(int(round(c * 255)) for c in pixels[i:i + 3])


def VomeshPixel(column, row):
    i = 3 * (row * width_px + column)
    return tuple(pnm[i:i + 3])


# The importer turns the file's y-up axes into Blender's z-up ones through
# the object's rotation: in the scene, Blender (x, y, z) = file (x, -z, y).
# The grid point of a vertex follows from its file position: column X from
# x, row Y from z.
to_scene = objects[0].matrix_world
uv = mesh.uv_layers.active.data
wrong_uv = wrong_pixel = 0
for loop in mesh.loops:
    co = to_scene @ mesh.vertices[loop.vertex_index].co
    X = int(round((co.x + 0.2 * columns / 4) / 0.1))
    Y = int(round((-co.y + 0.2 * rows / 4) / 0.1))
    u, v = uv[loop.index].uv
    if abs(u - X / columns) > 1e-6 or abs(v - Y / rows) > 1e-6:
        wrong_uv += 1
    if BlenderPixel(u, v) != VomeshPixel(16 * X, 16 * Y):
        wrong_pixel += 1
Check("texture coordinates of all %d corners on their grid points" % len(mesh.loops), wrong_uv == 0)
Check("pixel under every corner is vomesh's pixel of that grid point (%d differ)" % wrong_pixel,
      wrong_pixel == 0)

rotation = to_scene.to_3x3()
normals_down = sum(1 for p in mesh.polygons if (rotation @ p.normal).z < 0)
print("face normals pointing down (-z in Blender, -y in the file): %d of %d" % (normals_down, len(mesh.polygons)))

if render_path:
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 16
    scene.cycles.use_denoising = False
    scene.render.resolution_x = 600
    scene.render.resolution_y = int(600 * rows / columns)
    scene.render.filepath = render_path
    world = bpy.data.worlds.new("sky")
    if world.node_tree is None:
        world.use_nodes = True  # before 5.0, which makes the node tree itself
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 1.0
    scene.world = world
    sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
    sun.data.energy = 3.0
    scene.collection.objects.link(sun)
    # An orthographic camera straight above: it looks down -z with +x to
    # the right and +y (file -z) up the picture.
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    camera.data.type = "ORTHO"
    camera.data.ortho_scale = 0.1 * columns
    camera.location = (-0.05, 0.05, 20.0)
    scene.collection.objects.link(camera)
    scene.camera = camera
    bpy.ops.render.render(write_still=True)
    print("rendered " + render_path)

print("blender-check: %s" % ("all checks passed" if not failures else "%d failed" % len(failures)))
sys.exit(1 if failures else 0)
