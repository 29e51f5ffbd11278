# Turns a level read from vomesh's GLB into Blender data: a collection named
# after the heightmap, the mesh (one object, or one per chunk) on the grid's
# own vertices, and one material per atlas page with the page packed into
# the .blend. Everything it creates is removed again if a step fails.
from dataclasses import dataclass

import bpy
import numpy as np

from . import grid_mesh


class CreatedBlocks:
    """The data blocks made for one level, so that a failure removes them."""

    def __init__(self):
        self.blocks = []

    def add(self, block):
        self.blocks.append(block)
        return block

    def remove_all(self):
        collections = {
            bpy.types.Object: bpy.data.objects,
            bpy.types.Mesh: bpy.data.meshes,
            bpy.types.Material: bpy.data.materials,
            bpy.types.Image: bpy.data.images,
            bpy.types.Collection: bpy.data.collections,
        }
        for block in reversed(self.blocks):
            for kind, data in collections.items():
                if isinstance(block, kind):
                    data.remove(block)
                    break
        self.blocks = []


@dataclass
class MeshPart:
    """The arrays of one object's mesh. Each is taken (set to None) as
    Blender copies it, so that the largest ones are freed early. Edges,
    corners and corner edges are arrays, or functions that make them when
    taken (a whole grid's)."""
    positions: np.ndarray  # (v, 3) float32, Blender's axes
    edges: object  # (e, 2) int32 into positions
    corners: object  # (t, 3) int32 into positions
    corner_edges: object  # (t * 3,) int32 into edges
    triangles: np.ndarray  # (t, 3) the level's triangles, for the texture coordinates
    pages: object  # (t,) each triangle's atlas page; None when the level has one page

    def take(self, field):
        value = getattr(self, field)
        setattr(self, field, None)
        return value() if callable(value) else value


# The file's y-up axes to Blender's z-up ones, as glTF importers turn them:
# (x, y, z) -> (x, -z, y), a rotation, so nothing is mirrored. Each of
# Blender's axes as the file's axis it takes and that axis's sign.
BLENDER_AXES = ((0, 1.0), (2, -1.0), (1, 1.0))


def _load_page(png_bytes, name, created):
    """An image packed from the page's PNG bytes, with no file in between."""
    image = created.add(bpy.data.images.new(name, 1, 1))
    image.pack(data=png_bytes, data_len=len(png_bytes))
    image.source = "FILE"
    # Where Unpack writes the page: beside the .blend.
    image.filepath_raw = "//%s.png" % bpy.path.clean_name(name)
    return image


def _make_material(name, image, interpolation, created):
    material = created.add(bpy.data.materials.new(name))
    if material.node_tree is None:
        # Blender before 5.0 makes a node tree only when asked to.
        material.use_nodes = True
    nodes = material.node_tree.nodes
    shader = next((node for node in nodes if node.type == "BSDF_PRINCIPLED"), None)
    if shader is None:
        shader = nodes.new("ShaderNodeBsdfPrincipled")
        output = next((node for node in nodes if node.type == "OUTPUT_MATERIAL"), None) or \
            nodes.new("ShaderNodeOutputMaterial")
        material.node_tree.links.new(shader.outputs["BSDF"], output.inputs["Surface"])
    shader.inputs["Metallic"].default_value = 0.0
    shader.inputs["Roughness"].default_value = 1.0
    texture = nodes.new("ShaderNodeTexImage")
    texture.image = image
    texture.interpolation = interpolation
    # Each texture's slot in the page is bordered by copies of its edge
    # pixels; the page's own edge is clamped, not repeated.
    texture.extension = "EXTEND"
    texture.location = (shader.location[0] - 320, shader.location[1])
    material.node_tree.links.new(texture.outputs["Color"], shader.inputs["Base Color"])
    return material


def _write(mesh, attribute_name, field, legacy_collection, legacy_field, array):
    """Copies an array into the mesh through its attribute where this
    Blender keeps one of that name (3.5 and later for positions, 3.6 for
    edges and corners), else through the legacy element accessor, which
    older versions store as one array too. The array is handed over in the
    type Blender stores, so that foreach_set copies it in one piece."""
    attribute = mesh.attributes.get(attribute_name)
    if attribute is not None:
        attribute.data.foreach_set(field, array.ravel())
    else:
        if array.dtype == np.int32:
            array = array.view(np.uint32)  # the legacy vertex numbers are unsigned
        legacy_collection.foreach_set(legacy_field, array.ravel())


def _make_mesh(name, level, part, materials, created, release):
    """A mesh of triangles over its own vertices, from a MeshPart. With
    release, the level's texture coordinates and triangles are dropped from
    it once used (no other part needs them), so that they are not held
    beside Blender's mesh."""
    # The corners' texture coordinates first, so that the level's own
    # (and its triangles) can go before Blender allocates the mesh.
    triangle_count = len(part.triangles)
    uvs = _corner_uvs(level, part.take("triangles"))
    if release:
        level.uvs = level.triangles = None
    mesh = created.add(bpy.data.meshes.new(name))
    mesh.vertices.add(len(part.positions))
    _write(mesh, "position", "vector", mesh.vertices, "co", part.take("positions"))
    mesh.loops.add(triangle_count * 3)
    # The corner edges before the corners: a whole grid makes them from the
    # corners. The edges they name are added below.
    _write(mesh, ".corner_edge", "value", mesh.loops, "edge_index", part.take("corner_edges"))
    _write(mesh, ".corner_vert", "value", mesh.loops, "vertex_index", part.take("corners"))
    # The texture coordinates while the mesh is still small: Blender's copy
    # and the add-on's are both whole for a moment, the largest arrays of
    # the import.
    layer = mesh.uv_layers.new(name="UVMap")
    attribute = mesh.attributes.get(layer.name)
    if attribute is not None and attribute.data_type == "FLOAT2":
        attribute.data.foreach_set("vector", uvs.ravel())  # 3.5 and later
    else:
        layer.data.foreach_set("uv", uvs.ravel())
    del uvs
    edges = part.take("edges")
    mesh.edges.add(len(edges))
    _write(mesh, ".edge_verts", "value", mesh.edges, "vertices", edges)
    del edges
    mesh.polygons.add(triangle_count)
    mesh.polygons.foreach_set("loop_start", np.arange(0, triangle_count * 3, 3, dtype=np.int32))
    if not bpy.types.MeshPolygon.bl_rna.properties["loop_total"].is_readonly:
        # Blender 3.x stores face sizes; later ones derive them from the starts.
        mesh.polygons.foreach_set("loop_total", np.full(triangle_count, 3, dtype=np.int32))
    _make_smooth(mesh, triangle_count)
    for material in materials:
        mesh.materials.append(material)
    pages = part.take("pages")
    if pages is not None:
        mesh.attributes.new("material_index", "INT", "FACE").data.foreach_set("value", pages)
    del pages
    mesh.update()
    return mesh


def _make_smooth(mesh, triangle_count):
    """Smooth shading: 4.1 and later make new faces smooth already; 4.0 keeps
    flat faces in a "sharp_face" attribute, dropped here; before that each
    face has its own flag."""
    if triangle_count == 0 or mesh.polygons[0].use_smooth:
        return
    sharp = mesh.attributes.get("sharp_face")
    if sharp is not None:
        mesh.attributes.remove(sharp)
    else:
        mesh.polygons.foreach_set("use_smooth", np.ones(triangle_count, dtype=bool))


def _corner_uvs(level, triangles):
    """The texture coordinates of the triangles' corners (t * 3, 2). Each
    vertex's pair is taken as one 64-bit number: numpy gathers those far
    faster than rows of two."""
    pairs = level.uvs.view(np.int64)[:, 0]
    return np.take(pairs, triangles.ravel()).view(np.float32).reshape(-1, 2)


def _grid_positions(level):
    """The grid points' places in Blender's axes, in heightmap.obj's order,
    and each of the file's vertices' grid point."""
    grid_index, columns, rows = grid_mesh.grid_indices(level.positions)
    grid_positions = np.empty((columns * rows, 3), dtype=np.float32)
    # An axis at a time: numpy scatters single numbers far faster than rows.
    for axis, (file_axis, sign) in enumerate(BLENDER_AXES):
        values = level.positions[:, file_axis]
        grid_positions[:, axis][grid_index] = values if sign > 0 else -values
    return grid_positions, grid_index, columns, rows


def _mesh_part(level, grid_positions, grid_index, columns, rows, selected=None):
    """One object's mesh: all triangles of the level, or the selected ones
    (a chunk's) over only the grid points they use. The vertices are grid
    points, shared by every cell that touches them; the file's own vertices
    give only their places and texture coordinates."""
    triangles = level.triangles if selected is None else level.triangles[selected]
    pages = None
    if len(level.pages) > 1:
        pages = level.triangle_pages()
        if selected is not None:
            pages = pages[selected]
    corners = grid_index[triangles]
    if selected is None:
        # The whole level is the whole grid: its edges follow from the
        # grid's size, and each corner's from its square, without numbering.
        grid = grid_mesh.whole_grid(corners, columns, rows)
        if grid is not None:
            return MeshPart(grid_positions, grid.edges, corners, grid.corner_edges, triangles, pages)
    edges, corner_edges = grid_mesh.grid_edges(corners, columns)
    positions = grid_positions
    if selected is not None:
        used = np.unique(corners)
        positions = grid_positions[used]
        corners = np.searchsorted(used, corners).astype(np.int32)
        edges = np.searchsorted(used, edges).astype(np.int32)
    return MeshPart(positions, edges, corners, corner_edges, triangles, pages)


def build_level(context, name, level, per_chunk, interpolation, progress=None):
    """Adds one level to the scene in a new collection; returns the
    collection. Leaves nothing behind when it fails."""
    created = CreatedBlocks()
    try:
        collection = created.add(bpy.data.collections.new(name))
        materials = []
        for page_number, png_bytes in enumerate(level.pages, start=1):
            page_name = name if page_number == 1 else "%s page %d" % (name, page_number)
            image = _load_page(png_bytes, page_name, created)
            materials.append(_make_material(page_name, image, interpolation, created))
        if progress:
            progress(0.2)
        grid_positions, grid_index, columns, rows = _grid_positions(level)
        # From here on only the grid points' places are used; the level's
        # arrays are dropped as soon as no part needs them.
        level.positions = None
        # v turned to Blender's convention (v = 0 the bottom of a picture;
        # the file's top), once for every corner that shares the vertex.
        np.subtract(1.0, level.uvs[:, 1], out=level.uvs[:, 1])
        parts = [("", None)] if not per_chunk else [
            (" " + chunk_name, level.chunk_triangles(chunk)) for chunk, chunk_name in enumerate(level.chunk_names)]
        for part_number, (suffix, selected) in enumerate(parts, start=1):
            part = _mesh_part(level, grid_positions, grid_index, columns, rows, selected)
            if not per_chunk:
                # The one part holds what it needs of them.
                grid_positions = grid_index = None
            mesh = _make_mesh(name + suffix, level, part, materials, created, not per_chunk)
            del part
            collection.objects.link(created.add(bpy.data.objects.new(mesh.name, mesh)))
            if progress:
                progress(0.2 + 0.8 * part_number / len(parts))
        context.scene.collection.children.link(collection)
        return collection
    except BaseException:
        created.remove_all()
        raise
