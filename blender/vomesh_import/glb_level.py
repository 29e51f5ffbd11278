# Reads the binary glTF file that vomesh writes into numpy arrays: every
# chunk's vertices (positions, texture coordinates), its triangles and the
# atlas page each triangle shows, and the atlas pages as PNG bytes. Knows
# nothing of Blender, so it can be used and tested outside it.
import json
import struct

import numpy as np

GLB_MAGIC = 0x46546C67
CHUNK_JSON = 0x4E4F534A
CHUNK_BIN = 0x004E4942

# glTF component types and element sizes of the accessors vomesh writes.
COMPONENT_DTYPES = {5120: np.int8, 5121: np.uint8, 5122: np.int16, 5123: np.uint16, 5125: np.uint32,
                    5126: np.float32}
TYPE_WIDTHS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3}


class GlbError(Exception):
    pass


class EmptyLevelError(GlbError):
    """A level of no cells: a valid file with nothing to import."""


class LevelMesh:
    """The level's triangles over one vertex array, and which chunk and atlas
    page each triangle belongs to."""

    def __init__(self):
        self.positions = None  # (n, 3) float32, the file's axes (y up)
        self.uvs = None  # (n, 2) float32, v = 0 at the top of a page
        self.triangles = None  # (t, 3) int32 into positions
        # The triangles come in runs, one per primitive of the file: each
        # run's length, atlas page (index into pages) and chunk (index into
        # chunk_names).
        self.run_lengths = None
        self.run_pages = None
        self.run_chunks = None
        self.chunk_names = []
        self.pages = []  # PNG bytes per material of the file, in its order

    def triangle_pages(self):
        """Each triangle's atlas page (t,) int32."""
        return np.repeat(self.run_pages, self.run_lengths)

    def chunk_triangles(self, chunk):
        """A chunk's triangles, as a slice of triangles: a chunk's runs come
        one after another."""
        runs = np.flatnonzero(self.run_chunks == chunk)
        if len(runs) == 0:
            return slice(0, 0)
        ends = np.cumsum(self.run_lengths)
        return slice(int(ends[runs[0]] - self.run_lengths[runs[0]]), int(ends[runs[-1]]))


def _split(data):
    # Slices of a memoryview: the binary chunk and the views in it are read
    # where they lie, never copied.
    data = memoryview(data)
    if len(data) < 20:
        raise GlbError("the GLB file is too short")
    magic, version, length = struct.unpack_from("<III", data, 0)
    if magic != GLB_MAGIC or version != 2 or length != len(data):
        raise GlbError("not a binary glTF 2.0 file")
    json_bytes, binary, pos = None, None, 12
    while pos + 8 <= len(data):
        chunk_length, chunk_type = struct.unpack_from("<II", data, pos)
        body = data[pos + 8:pos + 8 + chunk_length]
        if chunk_type == CHUNK_JSON and json_bytes is None:
            json_bytes = body
        elif chunk_type == CHUNK_BIN and binary is None:
            binary = body
        pos += 8 + chunk_length
    if json_bytes is None:
        raise GlbError("the GLB file lacks its JSON chunk")
    document = json.loads(bytes(json_bytes))
    # A level without cells comes without buffers and so without a binary
    # chunk; one with buffers needs it.
    if binary is None and document.get("buffers"):
        raise GlbError("the GLB file lacks its binary chunk")
    return document, binary


def _view_bytes(document, binary, view_index):
    view = document["bufferViews"][view_index]
    start = view.get("byteOffset", 0)
    return binary[start:start + view["byteLength"]], view.get("byteStride", 0)


def _accessor(document, binary, index):
    """An accessor's elements as an (count, width) array; strided views are
    read without copying the whole view."""
    accessor = document["accessors"][index]
    dtype = np.dtype(COMPONENT_DTYPES[accessor["componentType"]])
    width = TYPE_WIDTHS[accessor["type"]]
    count = accessor["count"]
    view, stride = _view_bytes(document, binary, accessor["bufferView"])
    element_size = dtype.itemsize * width
    stride = stride or element_size
    offset = accessor.get("byteOffset", 0)
    if count and offset + stride * (count - 1) + element_size > len(view):
        raise GlbError("an accessor reaches past its buffer view")
    array = np.ndarray((count, width), dtype=dtype, buffer=view, offset=offset,
                       strides=(stride, dtype.itemsize))
    if accessor.get("normalized"):
        # Whole numbers that stand for fractions (quantized coordinates).
        limit = np.iinfo(dtype).max
        return np.maximum(array.astype(np.float32) / limit, -1.0)
    return array


def _joined(arrays):
    """Float arrays (n, w) one after another in one new float32 array. Each
    row is copied as one piece of raw bytes where its numbers lie side by
    side, which is several times faster than numpy's number-by-number copy
    of the strided views that interleaved vertices give."""
    joined = np.empty((sum(len(a) for a in arrays), arrays[0].shape[1]), dtype=np.float32)
    row = "V%d" % (4 * joined.shape[1])
    joined_rows = joined.view(row)[:, 0]
    start = 0
    for array in arrays:
        if array.dtype == np.float32 and array.strides[1] == 4:
            joined_rows[start:start + len(array)] = array.view(row)[:, 0]
        else:
            joined[start:start + len(array)] = array
        start += len(array)
    return joined


def _placed(position, node):
    """A chunk's positions in the level: the node's scale and translation
    applied, when it has them (the quantized variant's)."""
    if "scale" not in node and "translation" not in node:
        return position
    scale = np.array(node.get("scale", [1.0, 1.0, 1.0]), dtype=np.float64)
    translation = np.array(node.get("translation", [0.0, 0.0, 0.0]), dtype=np.float64)
    return (position.astype(np.float64) * scale + translation).astype(np.float32)


def load_level_mesh(data):
    """Parses the bytes of a GLB file written by vomesh."""
    document, binary = _split(data)
    level = LevelMesh()
    for material in document.get("materials", []):
        texture = document["textures"][material["pbrMetallicRoughness"]["baseColorTexture"]["index"]]
        image = document["images"][texture["source"]]
        level.pages.append(bytes(_view_bytes(document, binary, image["bufferView"])[0]))

    positions, uvs, indices, pages, chunks = [], [], [], [], []
    nodes = document.get("nodes", [])
    chunk_nodes = [nodes[i] for i in nodes[0].get("children", [])] if nodes else []
    for chunk_index, node in enumerate(chunk_nodes):
        level.chunk_names.append(node.get("name", "chunk %d" % chunk_index))
        for primitive in document["meshes"][node["mesh"]]["primitives"]:
            attributes = primitive["attributes"]
            positions.append(_placed(_accessor(document, binary, attributes["POSITION"]), node))
            uvs.append(_accessor(document, binary, attributes["TEXCOORD_0"]))
            indices.append(_accessor(document, binary, primitive["indices"]).reshape(-1, 3))
            pages.append(primitive.get("material", 0))
            chunks.append(chunk_index)
    if not indices:
        raise EmptyLevelError("the level has no cells")
    level.positions = _joined(positions)
    level.uvs = _joined(uvs)
    # Each primitive's vertex numbers moved past the vertices before it,
    # written straight into the level's array.
    counts = np.array([len(i) for i in indices], dtype=np.int64)
    level.triangles = np.empty((int(counts.sum()), 3), dtype=np.int32)
    start, vertex_count = 0, 0
    for primitive_indices, position in zip(indices, positions):
        # Added as 32-bit numbers: 16-bit indices plus the offset would wrap.
        np.add(primitive_indices, vertex_count, out=level.triangles[start:start + len(primitive_indices)],
               dtype=np.int32, casting="unsafe")
        start += len(primitive_indices)
        vertex_count += len(position)
    level.run_lengths = counts
    level.run_pages = np.array(pages, dtype=np.int32)
    level.run_chunks = np.array(chunks, dtype=np.int32)
    return level
