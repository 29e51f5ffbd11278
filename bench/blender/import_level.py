# Run by bench/blender.sh inside Blender: imports one level, either with the
# add-on (installed from its zip) or with Blender's own glTF importer, and
# prints the import's own time and what it made.
#
#   blender -b --factory-startup --python import_level.py -- addon <zip> <heightmap>
#   blender -b --factory-startup --python import_level.py -- gltf <file.glb>
import sys
import time

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
if args[0] == "addon":
    bpy.ops.preferences.addon_install(filepath=args[1])
    bpy.ops.preferences.addon_enable(module="vomesh_import")
    bpy.ops.wm.read_homefile(use_empty=True)
    start = time.perf_counter()
    bpy.ops.import_scene.vomesh_level(filepath=args[2])
else:
    # Debian 12's Blender glTF importer still uses numpy.bool, which numpy
    # 1.24 removed: without this shim it fails on every file.
    import numpy
    numpy.bool = bool
    bpy.ops.wm.read_homefile(use_empty=True)
    start = time.perf_counter()
    bpy.ops.import_scene.gltf(filepath=args[1])
seconds = time.perf_counter() - start
meshes = [o.data for o in bpy.context.scene.objects if o.type == "MESH"]
print("import seconds %.2f objects %d vertices %d triangles %d" % (
    seconds, len(meshes), sum(len(m.vertices) for m in meshes), sum(len(m.polygons) for m in meshes)))
