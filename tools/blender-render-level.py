# Renders a level imported with the Blender add-on: installs the add-on zip
# (Blender before 4.2; later ones have it installed as an extension by
# scripts/blender-picture.sh), imports the heightmap through File > Import > Terrain level, lights it with
# a sun and renders an oblique view with Cycles on the CPU (which needs no
# display or graphics card). Run by scripts/blender-picture.sh.
#
#   blender -b --factory-startup --python tools/blender-render-level.py -- \
#       <add-on zip> <heightmap> <picture.png>
import math
import sys

import bpy
from mathutils import Vector

zip_path, heightmap, picture = sys.argv[sys.argv.index("--") + 1:][:3]
if "vomesh_level" not in dir(bpy.ops.import_scene):
    bpy.ops.preferences.addon_install(filepath=zip_path)
    bpy.ops.preferences.addon_enable(module="vomesh_import")
bpy.ops.wm.read_homefile(use_empty=True)
bpy.ops.import_scene.vomesh_level(filepath=heightmap)

scene = bpy.context.scene
level = next(o for o in scene.objects if o.type == "MESH")
corners = [level.matrix_world @ Vector(corner) for corner in level.bound_box]
centre = sum(corners, Vector()) / 8
size = max((corners[6] - corners[0]).x, (corners[6] - corners[0]).y)

camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
scene.collection.objects.link(camera)
camera.location = centre + Vector((0.25 * size, -0.85 * size, 0.7 * size))
camera.rotation_euler = (centre - camera.location).to_track_quat("-Z", "Y").to_euler()
camera.data.lens = 40
scene.camera = camera

sun = bpy.data.objects.new("sun", bpy.data.lights.new("sun", "SUN"))
scene.collection.objects.link(sun)
sun.rotation_euler = (math.radians(50), math.radians(10), math.radians(-30))
sun.data.energy = 3.5
world = bpy.data.worlds.new("sky")
if world.node_tree is None:
    world.use_nodes = True  # before 5.0, which makes the node tree itself
world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.55, 0.65, 0.8, 1.0)
world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.6
scene.world = world

scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 64
# Debian's Blender is built without the denoiser.
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y = 960, 540
scene.render.image_settings.file_format = "PNG"
scene.render.filepath = picture
bpy.ops.render.render(write_still=True)
