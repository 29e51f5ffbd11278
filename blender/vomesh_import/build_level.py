# Turns a level read from vomesh's GLB into Blender data: a collection named
# after the heightmap, the mesh (one object, or one per chunk) on the grid's
# own vertices, and one material per atlas page with the page packed into
# the .blend. Everything it creates is removed again if a step fails.
import os
import tempfile

import bpy
import numpy as np

from . import glb_level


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


def _MakeMesh(name, positions, corners, uvs, pages, materials, created):
    """A mesh of triangles over its own vertices: positions (n, 3) in Blender
    axes, corners (t, 3) into them, uvs (t * 3, 2) per face corner in the
    file's convention, pages (t,) the material of each triangle."""
    mesh = created.Add(bpy.data.meshes.new(name))
    triangle_count = len(corners)
    mesh.vertices.add(len(positions))
    mesh.vertices.foreach_set("co", positions.astype(np.float32).ravel())
    mesh.loops.add(triangle_count * 3)
    mesh.loops.foreach_set("vertex_index", corners.astype(np.int32).ravel())
    mesh.polygons.add(triangle_count)
    mesh.polygons.foreach_set("loop_start", np.arange(0, triangle_count * 3, 3, dtype=np.int32))
    try:
        mesh.polygons.foreach_set("loop_total", np.full(triangle_count, 3, dtype=np.int32))
    except (AttributeError, TypeError):
        pass  # read-only where Blender derives it from loop_start
    mesh.polygons.foreach_set("use_smooth", np.ones(triangle_count, dtype=bool))
    for material in materials:
        mesh.materials.append(material)
    mesh.polygons.foreach_set("material_index", pages.astype(np.int32))
    # Blender's v = 0 is the bottom of a picture, the file's its top.
    blender_uvs = np.empty_like(uvs)
    blender_uvs[:, 0] = uvs[:, 0]
    blender_uvs[:, 1] = 1.0 - uvs[:, 1]
    mesh.uv_layers.new(name="UVMap").data.foreach_set("uv", blender_uvs.astype(np.float32).ravel())
    mesh.update(calc_edges=True)
    return mesh


def _GridMeshes(level, per_chunk):
    """Yields (name suffix, positions, corners, corner uvs, pages) per object:
    the vertices are grid points, shared by every cell that touches them."""
    grid_index, columns, rows = glb_level.GridIndices(level.positions)
    grid_positions = np.empty((columns * rows, 3), dtype=np.float32)
    grid_positions[grid_index] = level.positions
    grid_positions = ToBlenderAxes(grid_positions)
    corner_grid = grid_index[level.triangles]
    corner_uvs = level.uvs[level.triangles.ravel()]
    if not per_chunk:
        yield "", grid_positions, corner_grid, corner_uvs, level.triangle_pages
        return
    for chunk, chunk_name in enumerate(level.chunk_names):
        selected = np.flatnonzero(level.triangle_chunks == chunk)
        used, corners = np.unique(corner_grid[selected], return_inverse=True)
        uvs = corner_uvs.reshape(-1, 3, 2)[selected].reshape(-1, 2)
        yield " " + chunk_name, grid_positions[used], corners.reshape(-1, 3), uvs, level.triangle_pages[selected]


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
        parts = list(_GridMeshes(level, per_chunk))
        for part_number, (suffix, positions, corners, uvs, pages) in enumerate(parts, start=1):
            mesh = _MakeMesh(name + suffix, positions, corners, uvs, pages, materials, created)
            collection.objects.link(created.Add(bpy.data.objects.new(name + suffix, mesh)))
            if progress:
                progress(0.2 + 0.8 * part_number / len(parts))
        context.scene.collection.children.link(collection)
        return collection
    except BaseException:
        created.RemoveAll()
        raise
