# Run by bench/blender.sh inside Blender: imports one level, either with the
# add-on (installed from its zip) or with Blender's own glTF importer, and
# prints the import's own time and what it made. "floor" imports nothing: it
# has Blender allocate a mesh of the given counts (one UV map; corners and
# edges on vertices that exist, but no real surface): the time and memory
# any importer of that mesh needs at least in this Blender. Each of the
# three ends with the scene evaluated, as a window would show it, inside
# the time measured: Blender before 4.0 copies the mesh for that.
#
#   blender -b --factory-startup --python import_level.py -- addon <zip> <heightmap>
#   blender -b --factory-startup --python import_level.py -- gltf <file.glb>
#   blender -b --factory-startup --python import_level.py -- floor <vertices> <edges> <triangles>
import sys
import time

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
if args[0] == "addon":
    if "vomesh_level" not in dir(bpy.ops.import_scene):
        # Blender before 4.2: the legacy install; later ones have the
        # extension installed by bench/blender.sh.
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
    # that exist (corner i at vertex i modulo the count), written as the
    # add-on writes them: through the attribute where this Blender has one.
    # The arrays are freed before the scene is evaluated.
    import numpy
    mesh.polygons.foreach_set("loop_start", numpy.arange(0, triangle_count * 3, 3, dtype=numpy.int32))
    if not bpy.types.MeshPolygon.bl_rna.properties["loop_total"].is_readonly:
        mesh.polygons.foreach_set("loop_total", numpy.full(triangle_count, 3, dtype=numpy.int32))
    for attribute_name, collection, field, count in ((".corner_vert", mesh.loops, "vertex_index", triangle_count * 3),
                                                     (".edge_verts", mesh.edges, "vertices", edge_count * 2)):
        values = numpy.arange(count, dtype=numpy.int32) % vertex_count
        attribute = mesh.attributes.get(attribute_name)
        if attribute is not None:
            attribute.data.foreach_set("value", values)
        else:
            collection.foreach_set(field, values.view(numpy.uint32))
        del values
    mesh.uv_layers.new(name="UVMap")
    bpy.context.scene.collection.objects.link(bpy.data.objects.new("floor", mesh))
else:
    # Debian 12's Blender glTF importer still uses numpy.bool, which numpy
    # 1.24 removed (and numpy 2 brought back as a type of its own): without
    # this shim it fails on every file.
    import numpy
    if not hasattr(numpy, "bool"):
        numpy.bool = bool
    bpy.ops.wm.read_homefile(use_empty=True)
    start = time.perf_counter()
    bpy.ops.import_scene.gltf(filepath=args[1])
bpy.context.evaluated_depsgraph_get()
seconds = time.perf_counter() - start
meshes = [o.data for o in bpy.context.scene.objects if o.type == "MESH"]
print("import seconds %.2f objects %d vertices %d edges %d triangles %d" % (
    seconds, len(meshes), sum(len(m.vertices) for m in meshes), sum(len(m.edges) for m in meshes),
    sum(len(m.polygons) for m in meshes)))
