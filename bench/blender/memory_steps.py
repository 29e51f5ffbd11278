# Where the add-on's peak memory comes from: imports one level's GLB step by
# step, as the import operator does, and prints Blender's resident memory
# (VmRSS) and its peak so far (VmHWM) after each step, and whether the
# evaluated mesh shares its arrays with the original one.
#
#   blender -b --factory-startup --python memory_steps.py -- <add-on zip> <file.glb>
#
# (In 4.2 and later, without --factory-startup, after installing the zip with
# blender --command extension install-file -r user_default -e <zip>.)
#
# Debian's Blender allocates with jemalloc, which keeps freed pages for a
# while; they are handed back (arena purge) before each figure that follows
# a free, so that the figure is the memory still in use.
import ctypes
import gc
import importlib
import sys

import bpy

args = sys.argv[sys.argv.index("--") + 1:]
process = ctypes.CDLL(None)


def Purge():
    mallctl = getattr(process, "mallctl", None)
    if mallctl:
        # MALLCTL_ARENAS_ALL is 4096.
        mallctl(b"arena.4096.purge", None, None, None, ctypes.c_size_t(0))


def Report(step):
    fields = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, value = line.split(":", 1)
            fields[key] = int(value.split()[0]) // 1024 if key in ("VmRSS", "VmHWM") else None
    print("%-45s resident %5d MB  peak %5d MB" % (step, fields["VmRSS"], fields["VmHWM"]), flush=True)


module = next((name for name in bpy.context.preferences.addons.keys() if name.endswith("vomesh_import")), None)
if module is None:
    # Blender before 4.2: the legacy install; later ones have the extension
    # installed (blender --command extension install-file -e).
    bpy.ops.preferences.addon_install(filepath=args[0])
    bpy.ops.preferences.addon_enable(module="vomesh_import")
    module = "vomesh_import"
bpy.ops.wm.read_homefile(use_empty=True)
build_level = importlib.import_module(module + ".build_level")
glb_level = importlib.import_module(module + ".glb_level")

Purge()
Report("Blender started, add-on enabled")
with open(args[1], "rb") as file:
    data = file.read()
Report("GLB read")
level = glb_level.load_level_mesh(data)
del data
Report("GLB parsed into arrays")
build_level.build_level(bpy.context, "level", level, False, "Closest")
Report("mesh, material and page made")
del level
gc.collect()
Purge()
Report("the add-on's arrays freed")
depsgraph = bpy.context.evaluated_depsgraph_get()
Purge()
Report("scene evaluated")
terrain = bpy.context.scene.objects[0]
evaluated = terrain.evaluated_get(depsgraph).data
for name, original, copy in (("vertices", terrain.data.vertices, evaluated.vertices),
                             ("edges", terrain.data.edges, evaluated.edges),
                             ("corners", terrain.data.loops, evaluated.loops),
                             ("faces", terrain.data.polygons, evaluated.polygons),
                             ("texture coordinates", terrain.data.uv_layers[0].data, evaluated.uv_layers[0].data)):
    shared = original[0].as_pointer() == copy[0].as_pointer()
    print("evaluated mesh's %s: %s" % (name, "shared with the original" if shared else "a copy of its own"))
