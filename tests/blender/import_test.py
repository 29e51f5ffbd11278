# Headless checks of the Blender add-on, run inside Blender by run.sh:
#
#   blender -b --factory-startup --python-exit-code 1 --python import_test.py -- <case> <add-on zip>
#
# Installs the zip with Blender's own add-on install operator, enables it and
# calls File > Import > Terrain level on levels that make_level generates
# (VOMESH, MAKE_LEVEL and VOMESH_SOURCE_DIR come from the environment). Each
# case compares what Blender holds with heightmap.obj and level_tex.pnm,
# written by vomesh from the same files.
import math
import os
import shutil
import subprocess
import sys
import tempfile

import bpy
import numpy as np

CASE, ZIP = sys.argv[sys.argv.index("--") + 1:][:2]
VOMESH = os.environ["VOMESH"]
MAKE_LEVEL = os.environ["MAKE_LEVEL"]
SAMPLE = os.path.join(os.environ["VOMESH_SOURCE_DIR"], "examples", "sample")
WORK = tempfile.mkdtemp(prefix="blender-test-")
failures = []


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# --- levels and vomesh's classic outputs for them ---------------------------


def MakeLevel(name, width, height, seed=3):
    """A generated level: name.hmp, name.bank and name.texmap, all in one
    folder as a user keeps them."""
    folder = os.path.join(WORK, "make_level")
    subprocess.run([MAKE_LEVEL, str(width), str(height), str(seed), folder], check=True, stdout=subprocess.DEVNULL)
    for extension in ("hmp", "bank", "texmap"):
        os.rename(os.path.join(folder, "level." + extension), os.path.join(WORK, name + "." + extension))
    return os.path.join(WORK, name + ".hmp")


def SampleLevel():
    folder = os.path.join(WORK, "sample")
    os.makedirs(folder, exist_ok=True)
    for extension in ("hmp", "bank", "texmap"):
        shutil.copy(os.path.join(SAMPLE, "level." + extension), folder)
    return os.path.join(folder, "level.hmp")


def ClassicOutputs(heightmap):
    """heightmap.obj's vertices, texture coordinates and faces, and the
    pixels of level_tex.pnm (row 0 the first row stored)."""
    stem = os.path.splitext(heightmap)[0]
    folder = tempfile.mkdtemp(dir=WORK)
    subprocess.run([VOMESH, heightmap, stem + ".bank", stem + ".texmap"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    vertices, uvs, faces = [], [], []
    with open(os.path.join(folder, "heightmap.obj")) as obj:
        for line in obj:
            fields = line.split()
            if fields and fields[0] == "v":
                vertices.append([float(f) for f in fields[1:4]])
            elif fields and fields[0] == "vt":
                uvs.append([float(f) for f in fields[1:3]])
            elif fields and fields[0] == "f":
                faces.append([[int(i) - 1 for i in f.split("/")] for f in fields[1:4]])
    data = open(os.path.join(folder, "level_tex.pnm"), "rb").read()
    header = data.split(maxsplit=4)
    width, height = int(header[1]), int(header[2])
    pixels = np.frombuffer(data[len(data) - width * height * 3:], dtype=np.uint8).reshape(height, width, 3)
    return np.array(vertices), np.array(uvs), np.array(faces), pixels


# --- Blender ---------------------------------------------------------------


def InstallAddon():
    bpy.ops.preferences.addon_install(filepath=ZIP)
    bpy.ops.preferences.addon_enable(module="vomesh_import")


def EmptyScene():
    for block_list in (bpy.data.objects, bpy.data.meshes, bpy.data.materials, bpy.data.images,
                       bpy.data.collections, bpy.data.cameras, bpy.data.lights):
        for block in list(block_list):
            block_list.remove(block)


def DataCounts():
    return {kind: len(getattr(bpy.data, kind)) for kind in ("objects", "meshes", "images", "materials", "collections")}


def Import(heightmaps, **options):
    """Runs the import operator as the file browser would; returns the error
    text Blender raised, or None."""
    folder = os.path.dirname(heightmaps[0])
    try:
        bpy.ops.import_scene.vomesh_level(directory=folder, files=[{"name": os.path.basename(h)} for h in heightmaps],
                                          **options)
    except RuntimeError as error:
        return str(error)
    return None


def NoTemporaryLeft():
    left = [name for name in os.listdir(tempfile.gettempdir()) if name.startswith("vomesh-")]
    Check("nothing left in the temporary folder (%s)" % left, not left)


def MeshArrays(mesh):
    positions = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("co", positions)
    loops = np.empty(len(mesh.loops), dtype=np.int32)
    mesh.loops.foreach_get("vertex_index", loops)
    uvs = np.empty(len(mesh.loops) * 2, dtype=np.float32)
    mesh.uv_layers[0].data.foreach_get("uv", uvs)
    normals = np.empty(len(mesh.vertices) * 3, dtype=np.float32)
    mesh.vertices.foreach_get("normal", normals)
    return positions.reshape(-1, 3), loops.reshape(-1, 3), uvs.reshape(-1, 3, 2), normals.reshape(-1, 3)


def ImageTexture(material):
    return next(node for node in material.node_tree.nodes if node.type == "TEX_IMAGE")


def GltfPositions(obj_vertices):
    """Where a glTF importer puts a y-up point: (x, y, z) -> (x, -z, y)."""
    return np.stack([obj_vertices[:, 0], -obj_vertices[:, 2], obj_vertices[:, 1]], axis=1)


def CheckLevelAgainstObj(label, heightmap, blender_object):
    obj_vertices, obj_uvs, obj_faces, pnm = ClassicOutputs(heightmap)
    positions, corners, uvs, normals = MeshArrays(blender_object.data)
    Check("%s: as many vertices as heightmap.obj (%d, %d)" % (label, len(positions), len(obj_vertices)),
          len(positions) == len(obj_vertices))
    Check("%s: as many triangles as heightmap.obj (%d, %d)" % (label, len(corners), len(obj_faces)),
          len(corners) == len(obj_faces))
    if len(positions) != len(obj_vertices) or len(corners) != len(obj_faces):
        return
    error = np.abs(positions - GltfPositions(obj_vertices)).max()
    Check("%s: every vertex where a glTF importer puts the OBJ's (largest error %.2g)" % (label, error), error <= 1e-5)
    Check("%s: every vertex normal points up" % label, bool((normals[:, 2] > 0).all()))

    # The same triangles over the same vertices; then, at each triangle's
    # centroid, the atlas pixel Blender samples is the picture's pixel that
    # the OBJ's texture coordinates name.
    obj_by_vertices = {tuple(sorted(face[:, 0])): face[:, 1] for face in obj_faces}
    keys = [tuple(sorted(c)) for c in corners.tolist()]
    Check("%s: the triangles of heightmap.obj" % label, set(keys) == set(obj_by_vertices))
    if set(keys) != set(obj_by_vertices):
        return
    obj_centroids = np.array([obj_uvs[obj_by_vertices[k]].mean(axis=0) for k in keys])
    image = ImageTexture(blender_object.data.materials[0]).image
    width, height = image.size
    atlas = np.empty(width * height * 4, dtype=np.float32)
    image.pixels.foreach_get(atlas)
    atlas = np.rint(atlas.reshape(height, width, 4)[:, :, :3] * 255).astype(np.uint8)
    centroid = uvs.mean(axis=1)
    sampled = atlas[(centroid[:, 1] * height).astype(int), (centroid[:, 0] * width).astype(int)]
    pnm_height, pnm_width = pnm.shape[:2]
    expected = pnm[(obj_centroids[:, 1] * pnm_height).astype(int), (obj_centroids[:, 0] * pnm_width).astype(int)]
    wrong = int((sampled != expected).any(axis=1).sum())
    Check("%s: every triangle shows its pixel of level_tex.pnm (%d wrong)" % (label, wrong), wrong == 0)
    Check("%s: the atlas is packed into the .blend" % label, image.packed_file is not None)


def CheckNoSeam(blender_object, columns, rows):
    """Vertex normals on cell borders equal those of cell-inside vertices
    whose neighbourhood has the same shape: a seam (split vertices, or
    normals from one cell only) makes them differ."""
    positions, _, _, normals = MeshArrays(blender_object.data)
    heights = np.rint(positions[:, 2] * 100).astype(np.int64).reshape(rows, columns)
    groups = {}
    for row in range(1, rows - 1):
        for column in range(1, columns - 1):
            ring = heights[row - 1:row + 2, column - 1:column + 2] - heights[row, column]
            if not ring.any():
                continue  # flat ground shows no seam
            on_border = row % 4 == 0 or column % 4 == 0
            groups.setdefault(ring.tobytes(), ([], []))[on_border].append(row * columns + column)
    compared, worst = 0, 0.0
    for inside, border in groups.values():
        if inside and border:
            reference = normals[inside[0]]
            cosines = np.clip(normals[border + inside] @ reference, -1.0, 1.0)
            worst = max(worst, math.degrees(math.acos(cosines.min())))
            compared += len(border)
    Check("border vertices compared with inside ones of the same shape (%d)" % compared, compared > 0)
    Check("no shading step at cell borders (largest angle %.3f deg)" % worst, worst <= 1.0)


def NameMissingTile(heightmap):
    with open(heightmap, "r+b") as file:
        file.seek(40)  # the first cell's tile number
        file.write(b"\xff\xff")


# --- cases -----------------------------------------------------------------


def CaseSample():
    heightmap = SampleLevel()
    Check("import succeeds", Import([heightmap]) is None)
    NoTemporaryLeft()
    objects = [o for o in bpy.data.objects if o.type == "MESH"]
    Check("one object", len(objects) == 1)
    collection = bpy.data.collections.get("level")
    Check("a collection named after the heightmap holds it", collection is not None and
          list(collection.objects) == objects)
    level = objects[0]
    CheckLevelAgainstObj("sample", heightmap, level)
    CheckNoSeam(level, 24 * 4, 16 * 4)
    smooth = np.zeros(len(level.data.polygons), dtype=bool)
    level.data.polygons.foreach_get("use_smooth", smooth)
    Check("every face shaded smooth", bool(smooth.all()))
    material = level.data.materials[0]
    Check("the material is named after the level", material.name == "level")
    Check("Closest interpolation by default", ImageTexture(material).interpolation == "Closest")
    EmptyScene()
    Import([heightmap], interpolation="Linear")
    material = bpy.data.objects[0].data.materials[0]
    Check("Linear interpolation with the option", ImageTexture(material).interpolation == "Linear")
    # The atlas travels in the .blend: saved, the temporary files gone,
    # opened again.
    pixels = np.empty(len(ImageTexture(material).image.pixels), dtype=np.float32)
    ImageTexture(material).image.pixels.foreach_get(pixels)
    blend = os.path.join(WORK, "saved.blend")
    bpy.ops.wm.save_as_mainfile(filepath=blend)
    bpy.ops.wm.open_mainfile(filepath=blend)
    image = ImageTexture(bpy.data.materials["level"]).image
    reopened = np.empty(len(image.pixels), dtype=np.float32)
    image.pixels.foreach_get(reopened)
    Check("the reopened .blend holds the atlas", image.packed_file is not None and np.array_equal(pixels, reopened))


def CaseWideAndTall():
    for name, width, height in (("wide", 13, 5), ("tall", 3, 9)):
        EmptyScene()
        heightmap = MakeLevel(name, width, height)
        Check("%s: import succeeds" % name, Import([heightmap]) is None)
        level = bpy.data.objects[0]
        CheckLevelAgainstObj(name, heightmap, level)
        extent = np.array(level.dimensions[:2])
        Check("%s: %.1f x %.1f in x and y" % (name, *extent),
              np.allclose(extent, [0.4 * width - 0.1, 0.4 * height - 0.1], atol=1e-5))


def CaseChunks():
    # 70 x 37 cells: three chunk columns and two rows, the last ones partial.
    heightmap = MakeLevel("chunks", 70, 37)
    Import([heightmap])
    whole = bpy.data.objects[0]
    whole_positions, whole_corners, _, _ = MeshArrays(whole.data)
    expected = sorted(map(tuple, np.rint(whole_positions[whole_corners].reshape(-1, 9) * 100).astype(int).tolist()))
    EmptyScene()
    Check("import per chunk succeeds", Import([heightmap], per_chunk=True) is None)
    chunks = sorted(o.name for o in bpy.data.objects)
    Check("six chunk objects (%s)" % chunks, len(chunks) == 6)
    Check("named after their cells", "chunks cells x 64-69, y 32-36" in chunks)
    triangles = []
    for chunk in bpy.data.objects:
        positions, corners, _, _ = MeshArrays(chunk.data)
        triangles += map(tuple, np.rint(positions[corners].reshape(-1, 9) * 100).astype(int).tolist())
    Check("the chunks hold every triangle of the level once", sorted(triangles) == expected)


def CaseSeveralFiles():
    first, second = MakeLevel("first", 5, 3, 1), MakeLevel("second", 4, 6, 2)
    Check("two levels import", Import([first, second]) is None)
    Check("two collections", sorted(c.name for c in bpy.data.collections) == ["first", "second"])
    Check("one object in each", all(len(c.objects) == 1 for c in bpy.data.collections))
    EmptyScene()
    broken = MakeLevel("broken", 4, 4, 5)
    NameMissingTile(broken)
    error = Import([first, broken])
    Check("the broken level's error names its file (%s)" % error, error is not None and
          "broken.hmp: vomesh: cell (0, 0) names tile 65535" in error)
    Check("the good level is imported", [c.name for c in bpy.data.collections] == ["first"])


def CaseFailures():
    dangling = MakeLevel("dangling", 6, 4)
    NameMissingTile(dangling)
    missing_bank = MakeLevel("nobank", 3, 2)
    cases = (
        ("dangling tile index", [dangling], {}, "vomesh: cell (0, 0) names tile 65535, but the tile table has"),
        ("missing bank", [missing_bank], {"bank_path": os.path.join(WORK, "nowhere.bank")},
         "vomesh: cannot open '%s' for reading: File not found" % os.path.join(WORK, "nowhere.bank")),
        ("no bank beside it", [missing_bank.replace("nobank.hmp", "alone.hmp")], {}, "alone.bank"),
    )
    shutil.copy(missing_bank, missing_bank.replace("nobank.hmp", "alone.hmp"))
    for label, heightmaps, options, line in cases:
        before = DataCounts()
        error = Import(heightmaps, **options)
        Check("%s: error report carries '%s' (%s)" % (label, line, error), error is not None and line in error)
        Check("%s: no object, mesh, image, material or collection remains" % label, DataCounts() == before)
        NoTemporaryLeft()

    # A failure after the atlas pages and materials are made: they go again.
    import vomesh_import.build_level as build_level
    make_mesh = build_level._MakeMesh

    def Failing(*arguments):
        make_mesh(*arguments)
        raise build_level.grid_mesh.GridError("mesh step failed")

    build_level._MakeMesh = Failing
    before = DataCounts()
    error = Import([MakeLevel("late", 3, 3)])
    build_level._MakeMesh = make_mesh
    Check("failure while building: reported with the file's name (%s)" % error,
          error is not None and "late.hmp: mesh step failed" in error)
    Check("failure while building: no object, mesh, image, material or collection remains", DataCounts() == before)


def CaseGridMesh():
    """The grid numbering and edge table on small literal grids."""
    from vomesh_import import grid_mesh
    # Three columns, two rows of grid points, 0.1 apart; x and z not in
    # grid order, and one point repeated as the file repeats border points.
    places = np.array([[0.1, 2.0, -0.1], [-0.1, 1.0, -0.1], [0.0, 1.5, 0.0], [0.1, 2.0, -0.1], [0.1, 0.5, 0.0]],
                      dtype=np.float32)
    index, columns, rows = grid_mesh.GridIndices(places)
    Check("grid points numbered row by row (%s)" % index.tolist(), index.tolist() == [2, 0, 4, 2, 5])
    Check("3 x 2 grid points", (columns, rows) == (3, 2))
    # Two quads of a 3 x 2 grid, split down-right and down-left.
    corners = np.array([[0, 1, 4], [0, 4, 3], [1, 2, 4], [2, 5, 4]], dtype=np.int32)
    edges, corner_edges = grid_mesh.GridEdges(corners, 3)
    pairs = sorted(map(tuple, np.sort(edges, axis=1).tolist()))
    Check("each edge once (%s)" % pairs, pairs == [(0, 1), (0, 3), (0, 4), (1, 2), (1, 4), (2, 4), (2, 5), (3, 4),
                                                   (4, 5)])
    sides = np.sort(np.stack([corners.ravel(), np.roll(corners, -1, axis=1).ravel()], axis=1), axis=1)
    named = np.sort(edges[corner_edges], axis=1)
    Check("each corner's edge runs to the next corner", bool((sides == named).all()))
    for label, bad in (("a side two columns long", [[0, 2, 4]]), ("a side across the row's end", [[2, 3, 5]])):
        try:
            grid_mesh.GridEdges(np.array(bad, dtype=np.int32), 3)
            Check(label + " is refused", False)
        except grid_mesh.GridError:
            Check(label + " is refused", True)


def SceneState():
    return {kind: sorted(block.name for block in getattr(bpy.data, kind))
            for kind in ("objects", "meshes", "images", "materials", "collections")}


def CaseUndo():
    # Blender keeps no undo steps in background mode: run.sh runs this case
    # with a window on a virtual display. An undoable step of its own before
    # the import: an import that pushed no step would be undone with it.
    # (A script run at startup finds the undo stack empty until a first push.)
    # Operators called from Python push undo steps only when asked to (the
    # call's second argument), as the menu does for an operator that has
    # them.
    bpy.ops.ed.undo_push(message="start")
    bpy.ops.mesh.primitive_cube_add("EXEC_DEFAULT", True)
    before = SceneState()
    heightmap = SampleLevel()
    bpy.ops.import_scene.vomesh_level("EXEC_DEFAULT", True, directory=os.path.dirname(heightmap),
                                      files=[{"name": os.path.basename(heightmap)}])
    Check("the import added the level", "level" in SceneState()["objects"])
    bpy.ops.ed.undo()
    Check("one undo leaves the scene as it was (%s)" % SceneState(), SceneState() == before)


CASES = {"sample": CaseSample, "wide_tall": CaseWideAndTall, "chunks": CaseChunks,
         "several_files": CaseSeveralFiles, "failures": CaseFailures, "undo": CaseUndo,
         "grid_mesh": CaseGridMesh}

try:
    InstallAddon()
    import vomesh_import
    version = os.environ.get("VOMESH_VERSION")
    if version:
        Check("bl_info carries the project's version", vomesh_import.bl_info["version"] ==
              tuple(int(part) for part in version.split(".")))
    if CASE != "undo":
        EmptyScene()
    CASES[CASE]()
finally:
    shutil.rmtree(WORK, ignore_errors=True)
print("%d failed" % len(failures))
if not bpy.app.background:
    # With a window Blender would go on running: end here with the status.
    sys.stdout.flush()
    os._exit(1 if failures else 0)
if failures:
    sys.exit(1)
