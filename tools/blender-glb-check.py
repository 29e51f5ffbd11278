# blender-glb-check.py: imports vomesh's binary glTF file (vomesh --glb, with
# or without --quantize or --filter) in Blender without a window and checks
# what Blender made of it: an empty "terrain" holding one mesh object per
# chunk node of the file, each with the vertex and triangle counts of the
# cells its name gives and lying where those cells lie; together the vertex
# and triangle counts of a level of width x height cells. Per chunk, the
# positions, texture coordinates and normals are the file's (quantized
# accessors read as the file states them) both in the mesh and after the node
# transforms Blender applies; every face, vertex and corner normal points up;
# the level has its extent. One material per atlas page, with its picture
# loaded, metallic 0 and roughness 1, clamped at the edges, and its image
# texture interpolated as the file's sampler asks: "Closest" for the default
# NEAREST filters, "Linear" for --filter linear. Optionally renders a view
# from straight above, x to the right.
#
#   blender -b --factory-startup --python tools/blender-glb-check.py -- \
#       level.glb [<width> <height>] [top.png]
#
# Without width and height the level's size is read from the mesh's extent
# (x spans -0.2 * width .. 0.2 * width - 0.1). Exit status 0 when every check
# passes, 1 when one fails, 2 on a usage error or an unexpected exception.
# Run by hand: Blender is a large package that CI does not install.
import json
import re
import struct
import sys
import time
import traceback

import bpy
import numpy

failures = []

CHUNK_CELLS = 32  # the most cells a chunk node holds along each axis

# glTF component types: numpy type and, for normalized accessors, the
# divisor that maps the whole numbers onto -1 .. 1 or 0 .. 1.
COMPONENTS = {
    5120: (numpy.int8, 127.0, "BYTE"),
    5121: (numpy.uint8, 255.0, "UNSIGNED_BYTE"),
    5122: (numpy.int16, 32767.0, "SHORT"),
    5123: (numpy.uint16, 65535.0, "UNSIGNED_SHORT"),
    5125: (numpy.uint32, None, "UNSIGNED_INT"),
    5126: (numpy.float32, None, "FLOAT"),
}
NEAREST, LINEAR = 9728, 9729
NEAREST_MIPMAP_LINEAR, LINEAR_MIPMAP_LINEAR = 9986, 9987
CLAMP_TO_EDGE = 33071


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


class ChunkChecks:
    """One check line per property over all chunks: how many chunks pass,
    how many of their items (corners, ...) fail where counted, the worst
    figure (the largest, or the least with least=True) and the first chunk
    that fails."""

    def __init__(self):
        self.results = {}

    def Add(self, label, chunk, ok, figure=None, least=False, bad=None, detail=""):
        entry = self.results.setdefault(label, {"passed": 0, "chunks": 0, "first": None, "worst": None,
                                                "least": least, "bad": None, "items": 0})
        entry["passed"] += bool(ok)
        entry["chunks"] += 1
        if not ok and entry["first"] is None:
            entry["first"] = "%s%s" % (chunk, ": " + detail if detail else "")
        if figure is not None:
            pick = min if least else max
            entry["worst"] = figure if entry["worst"] is None else pick(entry["worst"], figure)
        if bad is not None:
            entry["bad"] = (entry["bad"] or 0) + bad[0]
            entry["items"] += bad[1]

    def Report(self):
        for label, entry in self.results.items():
            Check("%s: %d of %d chunks%s%s%s" % (
                label, entry["passed"], entry["chunks"],
                "" if entry["bad"] is None else ", %d of %d failing" % (entry["bad"], entry["items"]),
                "" if entry["worst"] is None else "; %s %.3g" % (
                    "least" if entry["least"] else "worst", entry["worst"]),
                "" if entry["first"] is None else "; first failing: " + entry["first"]),
                entry["passed"] == entry["chunks"])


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
    """An accessor's elements, one row per element: the stored numbers, or
    for a normalized accessor the fractions they stand for, computed as
    glTF (and Blender's importer) does."""
    accessor = gltf["accessors"][index]
    view = gltf["bufferViews"][accessor["bufferView"]]
    dtype, divisor, _ = COMPONENTS[accessor["componentType"]]
    width = {"SCALAR": 1, "VEC2": 2, "VEC3": 3}[accessor["type"]]
    element = width * numpy.dtype(dtype).itemsize
    stride = view.get("byteStride", element)
    start = view.get("byteOffset", 0) + accessor.get("byteOffset", 0)
    count = accessor["count"]
    raw = numpy.frombuffer(binary, numpy.uint8, count=(count - 1) * stride + element, offset=start)
    rows = numpy.lib.stride_tricks.as_strided(raw, shape=(count, element), strides=(stride, 1))
    values = numpy.ascontiguousarray(rows).view(dtype).reshape(count, width)
    if accessor.get("normalized"):
        return numpy.maximum(-1.0, values / divisor)
    return values.astype(numpy.float64)


def Encoding(gltf, index):
    accessor = gltf["accessors"][index]
    return COMPONENTS[accessor["componentType"]][2] + (" normalized" if accessor.get("normalized") else "")


def NodeMatrix(node):
    """A node's local transform as a 4 x 4 matrix (column vectors)."""
    if "matrix" in node:
        return numpy.array(node["matrix"], dtype=numpy.float64).reshape(4, 4).T
    x, y, z, w = node.get("rotation", (0.0, 0.0, 0.0, 1.0))
    rotation = numpy.array([
        [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
        [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
        [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])
    matrix = numpy.eye(4)
    matrix[:3, :3] = rotation * numpy.array(node.get("scale", (1.0, 1.0, 1.0)))
    matrix[:3, 3] = node.get("translation", (0.0, 0.0, 0.0))
    return matrix


# The importer turns glTF's y-up axes into Blender's z-up ones: Blender
# (x, y, z) = file (x, -z, y), in the mesh data and in the node transforms.
FILE_TO_BLENDER = numpy.array([[1.0, 0, 0], [0, 0, -1.0], [0, 1.0, 0]])


def FileToBlender(xyz):
    return xyz @ FILE_TO_BLENDER.T


def Transform(xyz, matrix):
    return xyz @ matrix[:3, :3].T + matrix[:3, 3]


def TransformNormals(normals, matrix):
    """Normals carried through a transform (its inverse transpose), unit length."""
    turned = normals @ numpy.linalg.inv(matrix[:3, :3])
    lengths = numpy.linalg.norm(turned, axis=1, keepdims=True)
    # A normal of length 0 (Blender gives a few corners of a quantized
    # chunk one) stays 0: it points nowhere, so not up.
    return numpy.divide(turned, lengths, out=numpy.zeros_like(turned), where=lengths > 0)


def Angles(a, b):
    """Angles in degrees between the rows of a and b; 180 where either has
    length 0."""
    lengths = numpy.linalg.norm(a, axis=1) * numpy.linalg.norm(b, axis=1)
    cosines = numpy.divide(numpy.sum(a * b, axis=1), lengths, out=numpy.full(len(a), -1.0), where=lengths > 0)
    return numpy.degrees(numpy.arccos(numpy.clip(cosines, -1.0, 1.0)))


def Get(collection, attribute, width, dtype=numpy.float32):
    values = numpy.empty(len(collection) * width, dtype=dtype)
    collection.foreach_get(attribute, values)
    values = values.reshape(len(collection), width) if width > 1 else values
    return values.astype(numpy.float64) if dtype == numpy.float32 else values


def FileChunks(gltf, binary):
    """The file's nodes that hold a mesh, each with the transform from its
    coordinates to the scene's and its primitives' data, in node order."""
    chunks = []

    def Visit(index, parent):
        node = gltf["nodes"][index]
        world = parent @ NodeMatrix(node)
        if "mesh" in node:
            primitives = []
            for primitive in gltf["meshes"][node["mesh"]]["primitives"]:
                attributes = primitive["attributes"]
                primitives.append({
                    "positions": Accessor(gltf, binary, attributes["POSITION"]),
                    "normals": Accessor(gltf, binary, attributes["NORMAL"]),
                    "uv": Accessor(gltf, binary, attributes["TEXCOORD_0"]),
                    "corners": gltf["accessors"][primitive["indices"]]["count"],
                    "material": gltf["materials"][primitive["material"]]["name"],
                })
            chunks.append({"name": node.get("name", "node %d" % index), "world": world,
                           "mesh": gltf["meshes"][node["mesh"]].get("name"), "primitives": primitives})
        for child in node.get("children", []):
            Visit(child, world)

    for root in gltf["scenes"][gltf.get("scene", 0)]["nodes"]:
        Visit(root, numpy.eye(4))
    return chunks


def CheckFile(gltf):
    """How the file stores its mesh, and that Blender is asked for nothing
    the format leaves out."""
    primitives = [p for m in gltf["meshes"] for p in m["primitives"]]
    encodings = {}
    for primitive in primitives:
        for name, index in primitive["attributes"].items():
            encodings.setdefault(name, set()).add(Encoding(gltf, index))
        encodings.setdefault("indices", set()).add(Encoding(gltf, primitive["indices"]))
    print("file: %d chunk meshes, %d primitives, %d materials; %s; extensions required: %s" % (
        len(gltf["meshes"]), len(primitives), len(gltf["materials"]),
        "; ".join("%s %s" % (name, "/".join(sorted(kinds))) for name, kinds in sorted(encodings.items())),
        ", ".join(gltf.get("extensionsRequired", [])) or "none"))
    quantized = any(kinds != {"FLOAT"} for name, kinds in encodings.items() if name != "indices")
    Check("attributes other than floats only with KHR_mesh_quantization required",
          not quantized or "KHR_mesh_quantization" in gltf.get("extensionsRequired", []))
    Check("indices 16-bit (%s)" % "/".join(sorted(encodings["indices"])), encodings["indices"] == {"UNSIGNED_SHORT"})
    largest = max(gltf["accessors"][p["attributes"]["POSITION"]]["count"] for p in primitives)
    Check("at most %d vertices a primitive (largest %d)" % (25 * CHUNK_CELLS * CHUNK_CELLS, largest),
          largest <= 25 * CHUNK_CELLS * CHUNK_CELLS)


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


def ChunkCells(name):
    """The cell columns and rows (first, last) a chunk node's name gives."""
    match = re.fullmatch(r"cells x (\d+)-(\d+), y (\d+)-(\d+)", name)
    if not match:
        return None
    x0, x1, y0, y1 = (int(g) for g in match.groups())
    return (x0, x1, y0, y1) if x0 <= x1 and y0 <= y1 else None


def Tolerance(width, height):
    """How far a coordinate in the scene may lie from its grid line: a few
    units in the last place of a float of the level's largest coordinate
    (a quantized chunk's come from whole numbers times the node's scale)."""
    return 2e-6 * (1.0 + 0.2 * max(width, height))


def ExpectedChunk(cells, width, height):
    """Vertex and triangle counts and Blender extent of a chunk's cells.
    Each cell has its own 5 x 5 vertices, 4 across in the last cell column
    (x0 .. x1 of the level's width) and 4 down in cell row 0 (at the greatest
    glTF z, Blender's least y); a cell of 5 vertices reaches the first grid
    line of its neighbour. Grid column i lies at x = -0.2 * width + 0.1 * i,
    grid row k at glTF z = -0.2 * height + 0.1 * k, cell row y at grid rows
    4 * (height - 1 - y) up to 4 more."""
    x0, x1, y0, y1 = cells
    across = 5 * (x1 - x0 + 1) - (x1 == width - 1)
    down = 5 * (y1 - y0 + 1) - (y0 == 0)
    triangles = 2 * (4 * (x1 - x0 + 1) - (x1 == width - 1)) * (4 * (y1 - y0 + 1) - (y0 == 0))
    x_low = -0.2 * width + 0.4 * x0
    x_high = -0.2 * width + 0.1 * min(4 * (x1 + 1), 4 * width - 1)
    z_low = -0.2 * height + 0.4 * (height - 1 - y1)
    z_high = -0.2 * height + 0.1 * min(4 * (height - y0), 4 * height - 1)
    return across * down, triangles, (x_low, -z_high), (x_high, -z_low)


def CheckChunk(obj, chunk, checks, width, height):
    """Compares one chunk object with its node in the file. Returns its
    faces per material name."""
    mesh, name = obj.data, chunk["name"]
    primitives = chunk["primitives"]
    to_scene = numpy.array(obj.matrix_world, dtype=numpy.float64)
    file_to_scene = FILE_TO_BLENDER @ chunk["world"][:3, :4]
    file_to_scene = numpy.vstack([file_to_scene, [0, 0, 0, 1]])

    local_co = Get(mesh.vertices, "co", 3)
    co = Transform(local_co, to_scene)
    file_vertices = sum(len(p["positions"]) for p in primitives)
    file_triangles = sum(p["corners"] for p in primitives) // 3
    corners = Get(mesh.polygons, "loop_total", 1, numpy.int32)
    checks.Add("mesh named as its node", name, mesh.name == chunk["mesh"], detail=mesh.name)
    checks.Add("vertices as in the file (Blender merges none)", name, len(mesh.vertices) == file_vertices,
               detail="%d, %d in the file" % (len(mesh.vertices), file_vertices))
    checks.Add("triangles as in the file, all of 3 corners", name,
               len(mesh.polygons) == file_triangles and bool((corners == 3).all()),
               detail="%d, %d in the file" % (len(mesh.polygons), file_triangles))
    cells = ChunkCells(name)
    checks.Add("name gives its cells, at most %d x %d" % (CHUNK_CELLS, CHUNK_CELLS), name,
               cells is not None and cells[1] < width and cells[3] < height
               and cells[1] - cells[0] < CHUNK_CELLS and cells[3] - cells[2] < CHUNK_CELLS)
    if cells is not None:
        vertices, triangles, low, high = ExpectedChunk(cells, width, height)
        checks.Add("vertex and triangle counts of its cells", name,
                   len(mesh.vertices) == vertices and len(mesh.polygons) == triangles,
                   detail="%d and %d, expected %d and %d" % (len(mesh.vertices), len(mesh.polygons),
                                                             vertices, triangles))
        if len(co):
            error = max(numpy.abs(co.min(axis=0)[:2] - low).max(), numpy.abs(co.max(axis=0)[:2] - high).max())
            checks.Add("x and y extent of its cells", name, error < Tolerance(width, height), error,
                       detail="%s .. %s, expected %s .. %s" % (co.min(axis=0)[:2], co.max(axis=0)[:2], low, high))

    # Blender numbers the vertices of each primitive in the file's order, one
    # primitive after another: vertex i is the file's vertex i.
    faces_per_material = {}
    if len(mesh.vertices) != file_vertices:
        return faces_per_material
    loop_vertices = Get(mesh.loops, "vertex_index", 1, numpy.int32)
    file_local = numpy.concatenate([p["positions"] for p in primitives])
    file_co = Transform(file_local, file_to_scene)
    scale = 1.0 + numpy.abs(file_co).max()
    error = float(numpy.abs(local_co - FileToBlender(file_local)).max())
    checks.Add("mesh positions are the file's", name, error <= 1e-6 * (1.0 + numpy.abs(file_local).max()), error)
    error = float(numpy.abs(co - file_co).max())
    checks.Add("scene positions are the file's after its node transforms", name, error <= 2e-6 * scale, error)

    checks.Add("one texture coordinate layer", name, len(mesh.uv_layers) == 1)
    if len(mesh.uv_layers) == 1:
        file_uv = numpy.concatenate([p["uv"] for p in primitives])[loop_vertices]
        uv = Get(mesh.uv_layers[0].data, "uv", 2)
        # Blender puts v = 0 at the bottom of a picture, glTF at the top.
        error = float(max(numpy.abs(uv[:, 0] - file_uv[:, 0]).max(), numpy.abs(uv[:, 1] - (1 - file_uv[:, 1])).max()))
        checks.Add("texture coordinates are the file's, v turned over", name, error < 1e-6, error)

    # Materials: one slot per primitive, in order, each used by the
    # primitive's triangles.
    names = [m.name if m else None for m in mesh.materials]
    checks.Add("material slots are its primitives' pages", name, names == [p["material"] for p in primitives],
               detail=", ".join(map(str, names)))
    counts = numpy.bincount(Get(mesh.polygons, "material_index", 1, numpy.int32), minlength=len(names))
    for slot, material in enumerate(names):
        faces_per_material[material] = faces_per_material.get(material, 0) + int(counts[slot])

    # Normals in the scene: carried through the object's transform (its
    # inverse transpose: a chunk of a quantized file has a scale that is not
    # the same on every axis).
    face_z = TransformNormals(Get(mesh.polygons, "normal", 3), to_scene)[:, 2]
    checks.Add("face normals pointing up (+Z, file +y), z", name, bool((face_z > 0).all()),
               face_z.min(), True, (int((face_z <= 0).sum()), len(face_z)))
    vertex_z = TransformNormals(Get(mesh.vertices, "normal", 3), to_scene)[:, 2]
    checks.Add("Blender's vertex normals pointing up, z", name, bool((vertex_z > 0).all()),
               vertex_z.min(), True, (int((vertex_z <= 0).sum()), len(vertex_z)))
    checks.Add("the file's normals kept as custom split normals", name, mesh.has_custom_normals)
    if hasattr(mesh, "calc_normals_split"):
        mesh.calc_normals_split()  # before 4.1; later ones keep corner normals up to date
    corner_normals = TransformNormals(Get(mesh.loops, "normal", 3), to_scene)
    checks.Add("corner normals pointing up, z", name, bool((corner_normals[:, 2] > 0).all()),
               corner_normals[:, 2].min(), True, (int((corner_normals[:, 2] <= 0).sum()), len(corner_normals)))
    file_normals = TransformNormals(numpy.concatenate([p["normals"] for p in primitives]), file_to_scene)
    # Blender keeps a custom normal as two angles in small integers, measured
    # from its own normal at the corner, in the mesh's own coordinates: on
    # the sample's float file 99.9 % of corners lie within 0.03 degrees of
    # the file's, the worst 0.41. A quantized chunk's mesh coordinates are
    # whole grid and height steps, with slopes ten times steeper than in the
    # scene; there Blender 3.4 keeps the normals less closely (the sample's
    # worst corner 5.8 degrees), and the chunk's scale, ten times smaller up
    # than across, makes that up to 49 degrees in the scene and turns a few
    # corners of the steepest slopes down.
    angles = Angles(corner_normals, file_normals[loop_vertices])
    checks.Add("corner normals are the file's in the scene, within 1 degree", name, angles.max() < 1.0,
               float(angles.max()), bad=(int((angles >= 1.0).sum()), len(angles)))
    return faces_per_material


def CheckMaterials(gltf, faces_per_material, chunks):
    pages = gltf["materials"]
    used = [m for m in bpy.data.materials if m.users]
    Check("materials: %d, one per atlas page (%d in the file)" % (len(used), len(pages)),
          len(used) == len(pages) and {m.name for m in used} == {p["name"] for p in pages})
    triangles_per_material = {}
    for chunk in chunks:
        for primitive in chunk["primitives"]:
            triangles_per_material[primitive["material"]] = (
                triangles_per_material.get(primitive["material"], 0) + primitive["corners"] // 3)
    for number, page in enumerate(pages, 1):
        material = bpy.data.materials.get(page["name"])
        if material is None or material.node_tree is None:
            Check("page %d (%s): a node material" % (number, page["name"]), False)
            continue
        nodes = material.node_tree.nodes
        bsdf = next((n for n in nodes if n.type == "BSDF_PRINCIPLED"), None)
        if bsdf is None:
            Check("page %d (%s): a Principled BSDF" % (number, material.name), False)
            continue
        links = bsdf.inputs["Base Color"].links
        texture = links[0].from_node if links and links[0].from_node.type == "TEX_IMAGE" else None
        image = texture.image if texture else None
        if image is None:
            Check("page %d (%s): an image texture as base colour" % (number, material.name), False)
            continue
        w, h = image.size
        pixels = len(image.pixels)  # reading the pixels loads the picture
        Check("page %d (%s): image %s loaded, %d x %d, %d pixel values" % (
            number, material.name, image.name, w, h, pixels),
            image.has_data and pixels == 4 * w * h > 0)
        Check("page %d: image sides powers of two, at most 4096" % number,
              all(0 < s <= 4096 and s & (s - 1) == 0 for s in (w, h)))
        metallic = bsdf.inputs["Metallic"]
        roughness = bsdf.inputs["Roughness"]
        Check("page %d: metallic %g, roughness %g, neither from a texture" % (
            number, metallic.default_value, roughness.default_value),
            metallic.default_value == 0.0 and roughness.default_value == 1.0
            and not metallic.is_linked and not roughness.is_linked)
        # vomesh writes NEAREST / NEAREST_MIPMAP_LINEAR by default and
        # LINEAR / LINEAR_MIPMAP_LINEAR for --filter linear, clamped at the
        # edges; Blender keeps no mipmap choice, only "Closest" or "Linear".
        texture_entry = gltf["textures"][page["pbrMetallicRoughness"]["baseColorTexture"]["index"]]
        sampler = gltf["samplers"][texture_entry.get("sampler", 0)]
        filters = (sampler.get("magFilter"), sampler.get("minFilter"))
        expected = {(NEAREST, NEAREST_MIPMAP_LINEAR): "Closest", (LINEAR, LINEAR_MIPMAP_LINEAR): "Linear"}.get(filters)
        filter_names = {NEAREST: "NEAREST / NEAREST_MIPMAP_LINEAR", LINEAR: "LINEAR / LINEAR_MIPMAP_LINEAR"}
        shown = filter_names.get(filters[0], str(filters)) if expected else str(filters)
        Check("page %d: sampler %s, image texture interpolation %s (expected %s)" % (
            number, shown, texture.interpolation, expected),
            expected is not None and texture.interpolation == expected)
        Check("page %d: clamped at the edges (CLAMP_TO_EDGE), extension %s" % (number, texture.extension),
              sampler.get("wrapS") == sampler.get("wrapT") == CLAMP_TO_EDGE and texture.extension == "EXTEND")
        Check("page %d: %d triangles use its material (%d in its primitives)" % (
            number, faces_per_material.get(page["name"], 0), triangles_per_material.get(page["name"], 0)),
            faces_per_material.get(page["name"], 0) == triangles_per_material.get(page["name"], 0) > 0)


def CheckLevel(gltf, binary, width, height):
    """Checks every chunk object against the file and the level as a whole.
    Returns the level's extent in the scene, or None."""
    chunks = FileChunks(gltf, binary)
    objects = list(bpy.context.scene.objects)
    meshes = {o.name: o for o in objects if o.type == "MESH"}
    terrain = [o for o in objects if o.type == "EMPTY" and o.name == "terrain"]
    Check("objects: %d, an empty 'terrain' and %d mesh objects (%d chunk nodes); meshes: %d (%d in the file)" % (
        len(objects), len(meshes), len(chunks), len(bpy.data.meshes), len(gltf["meshes"])),
        len(terrain) == 1 and len(objects) == 1 + len(meshes) == 1 + len(chunks)
        and len(bpy.data.meshes) == len(gltf["meshes"]))
    Check("every mesh object named as a chunk node, a child of 'terrain'",
          set(meshes) == {c["name"] for c in chunks}
          and all(terrain and o.parent == terrain[0] for o in meshes.values()))
    if not meshes:
        return None

    paired = [(meshes[c["name"]], c) for c in chunks if c["name"] in meshes]
    co = numpy.concatenate([Transform(Get(o.data.vertices, "co", 3), numpy.array(o.matrix_world))
                            for o, _ in paired])
    low, high = co.min(axis=0), co.max(axis=0)
    if width is None:
        # x spans -0.2 * width .. 0.2 * width - 0.1; Blender's y spans
        # -(0.2 * height - 0.1) .. 0.2 * height.
        width = int(round((high[0] - low[0] + 0.1) / 0.4))
        height = int(round((high[1] - low[1] + 0.1) / 0.4))
        print("level: %d x %d cells, from the mesh's extent" % (width, height))
    else:
        print("level: %d x %d cells, as given" % (width, height))

    checks = ChunkChecks()
    faces_per_material = {}
    covered = numpy.zeros((height, width), dtype=numpy.int32)
    for obj, chunk in paired:
        faces = CheckChunk(obj, chunk, checks, width, height)
        for material, count in faces.items():
            faces_per_material[material] = faces_per_material.get(material, 0) + count
        cells = ChunkCells(chunk["name"])
        if cells is not None:
            covered[cells[2]:cells[3] + 1, cells[0]:cells[1] + 1] += 1
    checks.Report()
    Check("the chunks' cells cover the level once: %d of %d cells, %d more than once" % (
        int((covered > 0).sum()), width * height, int((covered > 1).sum())), bool((covered == 1).all()))

    # Together: every cell's vertices and triangles, and the heightmap.obj
    # grid of 4 x 4 points per cell as the distinct positions.
    vertices = (5 * width - 1) * (5 * height - 1)
    triangles = 2 * (4 * width - 1) * (4 * height - 1)
    blender_triangles = sum(len(o.data.polygons) for o, _ in paired)
    distinct = len(numpy.unique(co.round(4), axis=0))
    Check("vertices: %d (expected %d; %d distinct positions, %d grid points)" % (
        len(co), vertices, distinct, 16 * width * height),
        len(co) == vertices and distinct == 16 * width * height)
    Check("triangles: %d (expected %d)" % (blender_triangles, triangles), blender_triangles == triangles)
    CheckMaterials(gltf, faces_per_material, chunks)

    # Bounding box: x as above; Blender's y is the file's -z, whose grid
    # rows lie at -0.2 * height .. 0.2 * height - 0.1.
    expected_low = (-0.2 * width, -(0.2 * height - 0.1))
    expected_high = (0.2 * width - 0.1, 0.2 * height)
    tolerance = Tolerance(width, height)
    Check("extent x %.4f .. %.4f (expected %.4f .. %.4f)" % (low[0], high[0], expected_low[0], expected_high[0]),
          abs(low[0] - expected_low[0]) < tolerance and abs(high[0] - expected_high[0]) < tolerance)
    Check("extent y %.4f .. %.4f (expected %.4f .. %.4f)" % (low[1], high[1], expected_low[1], expected_high[1]),
          abs(low[1] - expected_low[1]) < tolerance and abs(high[1] - expected_high[1]) < tolerance)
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
        checked = time.perf_counter()
        CheckFile(gltf)
        extent = CheckLevel(gltf, binary, width, height)
        print("checks took %.2f s" % (time.perf_counter() - checked))
        if extent is not None and render_path:
            Render(render_path, *extent)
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
