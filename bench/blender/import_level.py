# Run by bench/blender.sh inside Blender: imports one level, either with the
# add-on (installed from its zip) or with Blender's own glTF importer, and
# prints the import's own time and what it made. "floor" imports nothing: it
# has Blender allocate a mesh of the given counts (one UV map; corners and
# edges on vertices that exist, but no real surface) and evaluates the
# scene: the memory any importer of that mesh needs at least in this
# Blender.
#
#   blender -b --factory-startup --python import_level.py -- addon <zip> <heightmap>
#   blender -b --factory-startup --python import_level.py -- gltf <file.glb>
#   blender -b --factory-startup --python import_level.py -- floor <vertices> <edges> <triangles>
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
elif args[0] == "floor":
    bpy.ops.wm.read_homefile(use_empty=True)
    start = time.perf_counter()
    vertex_count, edge_count, triangle_count = (int(a) for a in args[1:4])
    mesh = bpy.data.meshes.new("floor")
    mesh.vertices.add(vertex_count)
    mesh.edges.add(edge_count)
    mesh.loops.add(triangle_count * 3)
    mesh.polygons.add(triangle_count)
    # Triangles need their first corners, and corners and edges vertices
    # that exist (corner i at vertex i modulo the count): arrays freed before
    # the scene is evaluated.
    import numpy
    mesh.polygons.foreach_set("loop_start", numpy.arange(0, triangle_count * 3, 3, dtype=numpy.int32))
    mesh.polygons.foreach_set("loop_total", numpy.full(triangle_count, 3, dtype=numpy.int32))
    mesh.loops.foreach_set("vertex_index", numpy.arange(triangle_count * 3, dtype=numpy.uint32) % vertex_count)
    mesh.edges.foreach_set("vertices", numpy.arange(edge_count * 2, dtype=numpy.uint32) % vertex_count)
    mesh.uv_layers.new(name="UVMap")
    bpy.context.scene.collection.objects.link(bpy.data.objects.new("floor", mesh))
    bpy.context.evaluated_depsgraph_get()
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
print("import seconds %.2f objects %d vertices %d edges %d triangles %d" % (
    seconds, len(meshes), sum(len(m.vertices) for m in meshes), sum(len(m.edges) for m in meshes),
    sum(len(m.polygons) for m in meshes)))
