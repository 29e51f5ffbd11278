# Turns a level read from vomesh's GLB into Blender data: a collection named
# after the heightmap, the mesh (one object, or one per chunk) on the grid's
# own vertices, and one material per atlas page with the page packed into
# the .blend. Everything it creates is removed again if a step fails.
import os
import tempfile

import bpy
import numpy as np

from . import grid_mesh


class TCreated:
    """The data blocks made for one level, so that a failure removes them."""

    def __init__(self):
        self.blocks = []

    def Add(self, block):
        self.blocks.append(block)
        return block

    def RemoveAll(self):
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


def ToBlenderAxes(positions):
    """The file's y-up axes to Blender's z-up ones, as glTF importers turn
    them: (x, y, z) -> (x, -z, y), a rotation, so nothing is mirrored."""
    result = np.empty_like(positions)
    result[:, 0] = positions[:, 0]
    result[:, 1] = -positions[:, 2]
    result[:, 2] = positions[:, 1]
    return result


def _LoadPage(png_bytes, name, created):
    # Blender loads pictures from files: the page goes through a temporary
    # file and is packed into the .blend before that file is removed.
    with tempfile.TemporaryDirectory(prefix="vomesh-page-") as folder:
        path = os.path.join(folder, "page.png")
        with open(path, "wb") as file:
            file.write(png_bytes)
        image = created.Add(bpy.data.images.load(path))
        image.pack()
    image.name = name
    # Where Unpack writes the page: beside the .blend, not into the
    # temporary folder that is gone.
    image.filepath_raw = "//%s.png" % bpy.path.clean_name(name)
    return image


def _MakeMaterial(name, image, interpolation, created):
    material = created.Add(bpy.data.materials.new(name))
    material.use_nodes = True
    nodes = material.node_tree.nodes
    shader = next(node for node in nodes if node.type == "BSDF_PRINCIPLED")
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


def _MakeMesh(name, part, materials, created):
    """A mesh of triangles over its own vertices, from a part (_MeshPart):
    each array is handed over in the type Blender stores (vertex numbers
    unsigned 32-bit), so that foreach_set copies it in one piece instead of
    element by element, and dropped once copied."""
    mesh = created.Add(bpy.data.meshes.new(name))
    positions = part.pop("positions")
    mesh.vertices.add(len(positions))
    mesh.vertices.foreach_set("co", positions.ravel())
    del positions
    edges = part.pop("edges")
    mesh.edges.add(len(edges))
    mesh.edges.foreach_set("vertices", edges.ravel().view(np.uint32))
    del edges
    corners = part.pop("corners")
    triangle_count = len(corners)
    mesh.loops.add(triangle_count * 3)
    mesh.loops.foreach_set("vertex_index", corners.ravel().view(np.uint32))
    del corners
    mesh.loops.foreach_set("edge_index", part.pop("corner_edges").view(np.uint32))
    mesh.polygons.add(triangle_count)
    mesh.polygons.foreach_set("loop_start", np.arange(0, triangle_count * 3, 3, dtype=np.int32))
    try:
        mesh.polygons.foreach_set("loop_total", np.full(triangle_count, 3, dtype=np.int32))
    except (AttributeError, TypeError):
        pass  # read-only where Blender derives it from loop_start
    mesh.polygons.foreach_set("use_smooth", np.ones(triangle_count, dtype=bool))
    for material in materials:
        mesh.materials.append(material)
    if len(materials) > 1:
        mesh.polygons.foreach_set("material_index", part["pages"].astype(np.int16))
    mesh.uv_layers.new(name="UVMap").data.foreach_set("uv", part.pop("uvs")().ravel())
    mesh.update()
    return mesh


def _CornerUvs(level, triangles):
    """The texture coordinates of the triangles' corners, with v turned to
    Blender's convention (v = 0 the bottom of a picture; the file's top)."""
    uvs = level.uvs[triangles.ravel()]
    np.subtract(1.0, uvs[:, 1], out=uvs[:, 1])
    return uvs


def _GridPositions(level):
    """The grid points' places in Blender's axes, in heightmap.obj's order,
    and each of the file's vertices' grid point."""
    grid_index, columns, rows = grid_mesh.GridIndices(level.positions)
    grid_positions = np.empty((columns * rows, 3), dtype=np.float32)
    grid_positions[grid_index] = level.positions
    return ToBlenderAxes(grid_positions), grid_index, columns


def _MeshPart(level, grid_positions, grid_index, columns, selected=None):
    """The arrays of one object's mesh: all triangles of the level, or the
    selected ones (a chunk's) over only the grid points they use. The
    vertices are grid points, shared by every cell that touches them; the
    file's own vertices give only their places and texture coordinates."""
    triangles = level.triangles if selected is None else level.triangles[selected]
    corners = grid_index[triangles]
    edges, corner_edges = grid_mesh.GridEdges(corners, columns)
    positions = grid_positions
    if selected is not None:
        used = np.unique(corners)
        positions = grid_positions[used]
        corners = np.searchsorted(used, corners).astype(np.int32)
        edges = np.searchsorted(used, edges).astype(np.int32)
    return {"positions": positions, "corners": corners, "edges": edges, "corner_edges": corner_edges,
            "uvs": lambda: _CornerUvs(level, triangles),
            "pages": level.triangle_pages if selected is None else level.triangle_pages[selected]}


def BuildLevel(context, name, level, per_chunk, interpolation, progress=None):
    """Adds one level to the scene in a new collection; returns the
    collection. Leaves nothing behind when it fails."""
    created = TCreated()
    try:
        collection = created.Add(bpy.data.collections.new(name))
        materials = []
        for page_number, png_bytes in enumerate(level.pages, start=1):
            page_name = name if page_number == 1 else "%s page %d" % (name, page_number)
            image = _LoadPage(png_bytes, page_name, created)
            materials.append(_MakeMaterial(page_name, image, interpolation, created))
        if progress:
            progress(0.2)
        grid_positions, grid_index, columns = _GridPositions(level)
        parts = [("", None)] if not per_chunk else [
            (" " + chunk_name, level.triangle_chunks == chunk) for chunk, chunk_name in enumerate(level.chunk_names)]
        for part_number, (suffix, selected) in enumerate(parts, start=1):
            part = _MeshPart(level, grid_positions, grid_index, columns, selected)
            mesh = _MakeMesh(name + suffix, part, materials, created)
            del part
            collection.objects.link(created.Add(bpy.data.objects.new(mesh.name, mesh)))
            if progress:
                progress(0.2 + 0.8 * part_number / len(parts))
        context.scene.collection.children.link(collection)
        return collection
    except BaseException:
        created.RemoveAll()
        raise
