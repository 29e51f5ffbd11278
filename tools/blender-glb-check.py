# blender-glb-check.py: imports vomesh's binary glTF file (vomesh --glb) in
# Blender without a window and checks what Blender made of it: one mesh,
# the vertex and triangle counts of a level of width x height cells, one
# material per atlas page with its picture loaded, metallic 0 and roughness
# 1, positions, texture coordinates and normals as the file holds them, every
# face, vertex and corner normal pointing up, and the level's extent.
# Optionally renders a view from straight above, x to the right.
#
#   blender -b --factory-startup --python tools/blender-glb-check.py -- \
#       level.glb [<width> <height>] [top.png]
#
# Without width and height the level's size is read from the mesh's extent
# (x spans -0.2 * width .. 0.2 * width - 0.1). Exit status 0 when every check
# passes, 1 when one fails, 2 on a usage error or an unexpected exception.
# Run by hand: Blender is a large package that CI does not install.
import json
import struct
import sys
import time
import traceback

import bpy
import numpy

failures = []


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def Usage(message):
    print("blender-glb-check: " + message)
    print("usage: blender -b --factory-startup --python tools/blender-glb-check.py -- "
          "<file.glb> [<width> <height>] [<render.png>]")
    sys.exit(2)


def ParseArguments():
    args = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if not args:
        Usage("no GLB file given")
    glb_path, rest = args[0], args[1:]
    width = height = None
    if rest and rest[0].isdigit():
        if len(rest) < 2 or not rest[1].isdigit():
            Usage("a width needs a height")
        width, height, rest = int(rest[0]), int(rest[1]), rest[2:]
        if width < 1 or height < 1:
            Usage("width and height are at least 1")
    if len(rest) > 1:
        Usage("too many arguments")
    return glb_path, width, height, (rest[0] if rest else None)


def ReadGlb(path):
    """The file's JSON and binary chunk, read without Blender."""
    data = open(path, "rb").read()
    magic, version, length = struct.unpack_from("<III", data, 0)
    if magic != 0x46546C67 or version != 2 or length != len(data):
        raise ValueError("%s: not a glTF 2.0 binary file of %d bytes" % (path, len(data)))
    json_length, json_type = struct.unpack_from("<II", data, 12)
    gltf = json.loads(data[20:20 + json_length])
    at = 20 + json_length
    binary_length, binary_type = struct.unpack_from("<II", data, at)
    if json_type != 0x4E4F534A or binary_type != 0x004E4942:
        raise ValueError("%s: chunks are not JSON then BIN" % path)
    return gltf, memoryview(data)[at + 8:at + 8 + binary_length]


def Accessor(gltf, binary, index):
    """An accessor's elements as a numpy array, one row per element."""
    accessor = gltf["accessors"][index]
    view = gltf["bufferViews"][accessor["bufferView"]]
    dtype = {5126: numpy.float32, 5125: numpy.uint32, 5123: numpy.uint16}[accessor["componentType"]]
    width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3}[accessor["type"]]
    element = width * numpy.dtype(dtype).itemsize
    stride = view.get("byteStride", element)
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    count = accessor["count"]
    raw = numpy.frombuffer(binary, numpy.uint8, count=(count - 1) * stride + element, offset=start)
    rows = numpy.lib.stride_tricks.as_strided(raw, shape=(count, element), strides=(stride, 1))
    return numpy.ascontiguousarray(rows).view(dtype).reshape(count, width)


def FileToBlender(xyz):
    # The importer turns glTF's y-up axes into Blender's z-up ones in the
    # mesh data itself: Blender (x, y, z) = file (x, -z, y).
    return numpy.stack([xyz[:, 0], -xyz[:, 2], xyz[:, 1]], axis=1)


def Angles(a, b):
    """Angles in degrees between the rows of a and b."""
    a = a / numpy.linalg.norm(a, axis=1, keepdims=True)
    b = b / numpy.linalg.norm(b, axis=1, keepdims=True)
    return numpy.degrees(numpy.arccos(numpy.clip(numpy.sum(a * b, axis=1), -1.0, 1.0)))


def Get(collection, attribute, width, dtype=numpy.float32):
    values = numpy.empty(len(collection) * width, dtype=dtype)
    collection.foreach_get(attribute, values)
    return values.reshape(len(collection), width) if width > 1 else values


def Import(glb_path):
    # Blender 3.4's importer still spells numpy's bool type numpy.bool, which
    # Debian's numpy no longer has, and fails on it whenever it keeps the
    # file's normals (its default); import_shading="SMOOTH" avoids that line
    # but drops the file's normals, and then Blender's own would be checked.
    # The old name, where missing, lets the default import run.
    if "bool" not in vars(numpy):
        numpy.bool = bool
    bpy.ops.wm.read_factory_settings(use_empty=True)
    started = time.perf_counter()
    try:
        result = bpy.ops.import_scene.gltf(filepath=glb_path)  # File > Import > glTF 2.0
    except Exception as error:
        traceback.print_exc()
        result = {"raised " + type(error).__name__}
    Check("import %s: %s in %.2f s" % (glb_path, ", ".join(sorted(result)), time.perf_counter() - started),
          result == {"FINISHED"})
    return result == {"FINISHED"}


def CheckMaterials(mesh, primitives):
    Check("materials: %d, one per atlas page (%d in the file)" % (len(mesh.materials), len(primitives)),
          len(mesh.materials) == len(primitives))
    faces_per_material = numpy.bincount(Get(mesh.polygons, "material_index", 1, numpy.int32),
                                        minlength=len(mesh.materials))
    for page, material in enumerate(mesh.materials):
        if material is None or not material.use_nodes:
            Check("page %d: a node material" % (page + 1), False)
            continue
        nodes = material.node_tree.nodes
        bsdf = next((n for n in nodes if n.type == "BSDF_PRINCIPLED"), None)
        if bsdf is None:
            Check("page %d (%s): a Principled BSDF" % (page + 1, material.name), False)
            continue
        links = bsdf.inputs["Base Color"].links
        image = links[0].from_node.image if links and links[0].from_node.type == "TEX_IMAGE" else None
        if image is None:
            Check("page %d (%s): an image texture as base colour" % (page + 1, material.name), False)
            continue
        w, h = image.size
        pixels = len(image.pixels)  # reading the pixels loads the picture
        Check("page %d (%s): image %s loaded, %d x %d, %d pixel values" % (
            page + 1, material.name, image.name, w, h, pixels),
            image.has_data and pixels == 4 * w * h > 0)
        Check("page %d: image sides powers of two, at most 4096" % (page + 1),
              all(0 < s <= 4096 and s & (s - 1) == 0 for s in (w, h)))
        metallic = bsdf.inputs["Metallic"]
        roughness = bsdf.inputs["Roughness"]
        Check("page %d: metallic %g, roughness %g, neither from a texture" % (
            page + 1, metallic.default_value, roughness.default_value),
            metallic.default_value == 0.0 and roughness.default_value == 1.0
            and not metallic.is_linked and not roughness.is_linked)
        triangles = primitives[page][3] // 3
        Check("page %d: %d triangles use its material (%d in its primitive)" % (
            page + 1, faces_per_material[page], triangles), faces_per_material[page] == triangles)


def CheckMesh(obj, gltf, binary, width, height):
    mesh = obj.data
    # The file's primitives, in order: positions, normals, texture
    # coordinates and the number of triangle corners.
    primitives = []
    for primitive in gltf["meshes"][0]["primitives"]:
        attributes = primitive["attributes"]
        primitives.append((Accessor(gltf, binary, attributes["POSITION"]),
                           Accessor(gltf, binary, attributes["NORMAL"]),
                           Accessor(gltf, binary, attributes["TEXCOORD_0"]),
                           gltf["accessors"][primitive["indices"]]["count"]))
    print("atlas pages (primitives) in the file: %d" % len(primitives))

    local_co = Get(mesh.vertices, "co", 3)
    to_scene = numpy.array(obj.matrix_world)
    co = local_co @ to_scene[:3, :3].T + to_scene[:3, 3]
    low, high = co.min(axis=0), co.max(axis=0)
    if width is None:
        # x spans -0.2 * width .. 0.2 * width - 0.1; Blender's y spans
        # -(0.2 * height - 0.1) .. 0.2 * height.
        width = int(round((high[0] - low[0] + 0.1) / 0.4))
        height = int(round((high[1] - low[1] + 0.1) / 0.4))
        print("level: %d x %d cells, from the mesh's extent" % (width, height))
    else:
        print("level: %d x %d cells, as given" % (width, height))

    # Each cell has its own 5 x 5 vertices, 4 across in the last cell column
    # and 4 down in the last cell row; neighbouring cells' copies of a grid
    # point differ in their texture coordinates. Blender 3.4 merges no
    # vertices on import unless told to: one vertex per vertex in the file.
    vertices = (5 * width - 1) * (5 * height - 1)
    file_vertices = sum(len(p[0]) for p in primitives)
    distinct = len(numpy.unique(co.round(5), axis=0))
    Check("vertices: %d (expected %d, %d in the file; %d distinct positions, %d grid points)" % (
        len(mesh.vertices), vertices, file_vertices, distinct, 16 * width * height),
        len(mesh.vertices) == vertices == file_vertices and distinct == 16 * width * height)
    triangles = 2 * (4 * width - 1) * (4 * height - 1)
    corners = Get(mesh.polygons, "loop_total", 1, numpy.int32)
    Check("triangles: %d (expected %d, %d in the file), all of 3 corners" % (
        len(mesh.polygons), triangles, sum(p[3] for p in primitives) // 3),
        len(mesh.polygons) == triangles and bool((corners == 3).all()))

    CheckMaterials(mesh, primitives)

    # Blender numbers the vertices of each primitive in the file's order, one
    # primitive after another: vertex i is the file's vertex i.
    same_count = len(mesh.vertices) == file_vertices
    loop_vertices = Get(mesh.loops, "vertex_index", 1, numpy.int32)
    if same_count:
        file_co = FileToBlender(numpy.concatenate([p[0] for p in primitives]))
        error = float(numpy.abs(local_co - file_co).max())
        Check("positions are the file's (largest difference %.2g)" % error, error < 1e-6)
    Check("texture coordinate layers: %d" % len(mesh.uv_layers), len(mesh.uv_layers) == 1)
    if same_count and len(mesh.uv_layers) == 1:
        file_uv = numpy.concatenate([p[2] for p in primitives])[loop_vertices]
        uv = Get(mesh.uv_layers[0].data, "uv", 2)
        # Blender puts v = 0 at the bottom of a picture, glTF at the top.
        error = float(max(numpy.abs(uv[:, 0] - file_uv[:, 0]).max(), numpy.abs(uv[:, 1] - (1 - file_uv[:, 1])).max()))
        Check("texture coordinates are the file's, v turned over (largest difference %.2g)" % error, error < 1e-6)

    rotation = to_scene[:3, :3]
    face_z = (Get(mesh.polygons, "normal", 3) @ rotation.T)[:, 2]
    Check("face normals pointing up (+Z, file +y): %d of %d, least z %.4f" % (
        int((face_z > 0).sum()), len(face_z), face_z.min()), bool((face_z > 0).all()))
    vertex_z = (Get(mesh.vertices, "normal", 3) @ rotation.T)[:, 2]
    Check("Blender's vertex normals pointing up: %d of %d, least z %.4f" % (
        int((vertex_z > 0).sum()), len(vertex_z), vertex_z.min()), bool((vertex_z > 0).all()))
    Check("the file's normals kept as custom split normals", mesh.has_custom_normals)
    mesh.calc_normals_split()
    corner_normals = Get(mesh.loops, "normal", 3) @ rotation.T
    Check("corner normals pointing up: %d of %d, least z %.4f" % (
        int((corner_normals[:, 2] > 0).sum()), len(corner_normals), corner_normals[:, 2].min()),
        bool((corner_normals[:, 2] > 0).all()))
    if same_count:
        file_normals = FileToBlender(numpy.concatenate([p[1] for p in primitives]))[loop_vertices]
        # Blender keeps a custom normal as two angles in small integers,
        # measured from its own normal at the corner: the farther the file's
        # normal lies from Blender's own, the coarser the copy (on the
        # sample, 99.9 % of corners within 0.03 degrees, the worst 0.41).
        angles = Angles(corner_normals, file_normals)
        Check("corner normals are the file's (largest angle %.3f degrees, 99.9 %% within %.3f)" % (
            angles.max(), numpy.percentile(angles, 99.9)), angles.max() < 1.0)

    # Bounding box: x as above; Blender's y is the file's -z, whose grid
    # rows lie at -0.2 * height .. 0.2 * height - 0.1.
    expected_low = (-0.2 * width, -(0.2 * height - 0.1))
    expected_high = (0.2 * width - 0.1, 0.2 * height)
    Check("extent x %.4f .. %.4f (expected %.4f .. %.4f)" % (low[0], high[0], expected_low[0], expected_high[0]),
          abs(low[0] - expected_low[0]) < 1e-5 and abs(high[0] - expected_high[0]) < 1e-5)
    Check("extent y %.4f .. %.4f (expected %.4f .. %.4f)" % (low[1], high[1], expected_low[1], expected_high[1]),
          abs(low[1] - expected_low[1]) < 1e-5 and abs(high[1] - expected_high[1]) < 1e-5)
    Check("extent z (height) %.4f .. %.4f, within 0 .. 2.55" % (low[2], high[2]),
          -1e-6 <= low[2] and high[2] <= 2.55 + 1e-6)
    return low, high


def Render(render_path, low, high):
    scene = bpy.context.scene
    # Workbench with the textures' own colours: a quick, noise-free picture
    # that shows where each texture lies.
    scene.render.engine = "BLENDER_WORKBENCH"
    scene.display.shading.light = "STUDIO"
    scene.display.shading.color_type = "TEXTURE"
    scene.display.shading.show_specular_highlight = False
    span_x, span_y = float(high[0] - low[0]), float(high[1] - low[1])
    # 800 pixels along the longer side; the camera's view spans that side.
    scale = 800 / max(span_x, span_y)
    scene.render.resolution_x = max(1, int(round(span_x * scale)))
    scene.render.resolution_y = max(1, int(round(span_y * scale)))
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.filepath = render_path
    # An orthographic camera straight above the middle of the terrain: it
    # looks down -Z with +X to the right and +Y (file -z) up the picture.
    camera = bpy.data.objects.new("camera", bpy.data.cameras.new("camera"))
    camera.data.type = "ORTHO"
    camera.data.ortho_scale = max(span_x, span_y)
    camera.data.clip_end = 100.0
    camera.location = (float(low[0] + high[0]) / 2, float(low[1] + high[1]) / 2, 20.0)
    scene.collection.objects.link(camera)
    scene.camera = camera
    started = time.perf_counter()
    bpy.ops.render.render(write_still=True)
    print("rendered %s, %d x %d, in %.2f s" % (
        render_path, scene.render.resolution_x, scene.render.resolution_y, time.perf_counter() - started))


def Main():
    glb_path, width, height, render_path = ParseArguments()
    started = time.perf_counter()
    if Import(glb_path):
        gltf, binary = ReadGlb(glb_path)
        objects = list(bpy.context.scene.objects)
        meshes = [o for o in objects if o.type == "MESH"]
        Check("objects: %d, mesh objects: %d, meshes: %d (one mesh 'terrain')" % (
            len(objects), len(meshes), len(bpy.data.meshes)),
            len(meshes) == 1 == len(objects) == len(bpy.data.meshes) and meshes[0].data.name == "terrain")
        if meshes:
            checked = time.perf_counter()
            low, high = CheckMesh(meshes[0], gltf, binary, width, height)
            print("checks took %.2f s" % (time.perf_counter() - checked))
            if render_path:
                Render(render_path, low, high)
    print("blender-glb-check: %s in %.2f s" % (
        "all checks passed" if not failures else "%d failed" % len(failures), time.perf_counter() - started))
    return 1 if failures else 0


# Blender prints an exception raised by a --python script and goes on to
# exit with status 0: every outcome leaves through sys.exit here instead.
try:
    status = Main()
except SystemExit:
    raise
except Exception:
    traceback.print_exc()
    print("blender-glb-check: stopped by an exception")
    status = 2
sys.stdout.flush()
sys.exit(status)
