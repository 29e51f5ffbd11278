# Headless checks of the Blender add-on, run inside Blender by run.sh:
#
#   blender -b --python-exit-code 1 --python import_test.py -- <case> <add-on zip>
#
# With VOMESH_ADDON_MODULE unset (Blender before 4.2), installs the zip with
# Blender's legacy add-on install operator and enables it; otherwise run.sh
# has installed it as an extension (`blender --command extension
# install-file`) under that module name. Calls File > Import > Terrain level
# on levels that make_level generates (VOMESH, MAKE_LEVEL and
# VOMESH_SOURCE_DIR come from the environment). Each case compares what
# Blender holds with heightmap.obj and level_tex.pnm, written by vomesh from
# the same files. Every DeprecationWarning is an error, so that a property
# that a newer Blender deprecates fails the case.
import importlib
import math
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import warnings

import bpy
import numpy as np

warnings.simplefilter("error", DeprecationWarning)

CASE, ZIP = sys.argv[sys.argv.index("--") + 1:][:2]
VOMESH = os.environ["VOMESH"]
MAKE_LEVEL = os.environ["MAKE_LEVEL"]
SAMPLE = os.path.join(os.environ["VOMESH_SOURCE_DIR"], "examples", "sample")
MODULE = os.environ.get("VOMESH_ADDON_MODULE", "")
WORK = tempfile.mkdtemp(prefix="blender-test-")
failures = []


def Check(what, ok):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


# --- levels and vomesh's classic outputs for them ---------------------------


def MakeLevel(name, width, height, seed=3, textures=None):
    """A generated level: name.hmp, name.bank and name.texmap, all in one
    folder as a user keeps them; with textures, a bank of that many
    distinct textures."""
    folder = os.path.join(WORK, "make_level")
    options = ["--textures", str(textures)] if textures else []
    subprocess.run([MAKE_LEVEL, *options, str(width), str(height), str(seed), folder], check=True,
                   stdout=subprocess.DEVNULL)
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
    """The add-on's package, installed the way this Blender installs it."""
    global MODULE
    if not MODULE:
        MODULE = "vomesh_import"
        bpy.ops.preferences.addon_install(filepath=ZIP)
        bpy.ops.preferences.addon_enable(module=MODULE)
    Check("the add-on %s is enabled" % MODULE, MODULE in bpy.context.preferences.addons)
    return importlib.import_module(MODULE)


def AddonPart(name):
    return importlib.import_module(MODULE + "." + name)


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
    Check("%s: mesh.validate() finds nothing to correct" % label, not blender_object.data.validate(verbose=True))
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
    # Each face samples the atlas page of its material.
    pages = np.empty(len(corners), dtype=np.int32)
    blender_object.data.polygons.foreach_get("material_index", pages)
    centroid = uvs.mean(axis=1)
    sampled = np.zeros((len(corners), 3), dtype=np.uint8)
    for page, material in enumerate(blender_object.data.materials):
        image = ImageTexture(material).image
        width, height = image.size
        atlas = np.empty(width * height * 4, dtype=np.float32)
        image.pixels.foreach_get(atlas)
        atlas = np.rint(atlas.reshape(height, width, 4)[:, :, :3] * 255).astype(np.uint8)
        faces = pages == page
        sampled[faces] = atlas[(centroid[faces, 1] * height).astype(int), (centroid[faces, 0] * width).astype(int)]
        Check("%s: atlas page %d is packed into the .blend" % (label, page + 1), image.packed_file is not None)
        del atlas
    pnm_height, pnm_width = pnm.shape[:2]
    expected = pnm[(obj_centroids[:, 1] * pnm_height).astype(int), (obj_centroids[:, 0] * pnm_width).astype(int)]
    wrong = int((sampled != expected).any(axis=1).sum())
    Check("%s: every triangle shows its pixel of level_tex.pnm (%d wrong)" % (label, wrong), wrong == 0)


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
        Check("%s: mesh.validate() finds nothing to correct" % chunk.name, not chunk.data.validate(verbose=True))
        positions, corners, _, _ = MeshArrays(chunk.data)
        triangles += map(tuple, np.rint(positions[corners].reshape(-1, 9) * 100).astype(int).tolist())
    Check("the chunks hold every triangle of the level once", sorted(triangles) == expected)


def CasePages():
    # 1,100 distinct textures: more than one atlas page holds (1,024), so
    # the level has two pages, two materials, and each face its page.
    heightmap = MakeLevel("pages", 40, 30, seed=11, textures=1100)
    Check("import succeeds", Import([heightmap]) is None)
    level = bpy.data.objects[0]
    names = [material.name for material in level.data.materials]
    Check("a material per page (%s)" % names, names == ["pages", "pages page 2"])
    CheckLevelAgainstObj("pages", heightmap, level)
    # Per chunk, each chunk's faces keep their pages.
    EmptyScene()
    Check("import per chunk succeeds", Import([heightmap], per_chunk=True) is None)
    shown = set()
    for chunk in bpy.data.objects:
        Check("%s: mesh.validate() finds nothing to correct" % chunk.name, not chunk.data.validate(verbose=True))
        pages = np.empty(len(chunk.data.polygons), dtype=np.int32)
        chunk.data.polygons.foreach_get("material_index", pages)
        shown |= set(pages.tolist())
    Check("the chunks show both pages (%s)" % sorted(shown), shown == {0, 1})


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


def WriteSize(heightmap, width, height):
    """Rewrites the width and height in cells in a heightmap's header."""
    with open(heightmap, "r+b") as file:
        file.seek(36)
        file.write(width.to_bytes(2, "little") + height.to_bytes(2, "little"))


def CaseFailures():
    dangling = MakeLevel("dangling", 6, 4)
    NameMissingTile(dangling)
    missing_bank = MakeLevel("nobank", 3, 2)
    shutil.copy(missing_bank, missing_bank.replace("nobank.hmp", "alone.hmp"))
    empty = MakeLevel("empty", 3, 2)
    WriteSize(empty, 0, 0)
    large = MakeLevel("large", 3, 2)
    WriteSize(large, 2000, 2000)
    cases = (
        ("dangling tile index", [dangling], {}, {}, "vomesh: cell (0, 0) names tile 65535, but the tile table has"),
        ("missing bank", [missing_bank], {"bank_path": os.path.join(WORK, "nowhere.bank")}, {},
         "vomesh: cannot open '%s' for reading: File not found" % os.path.join(WORK, "nowhere.bank")),
        ("no bank beside it", [missing_bank.replace("nobank.hmp", "alone.hmp")], {}, {}, "alone.bank"),
        ("a level of no cells", [empty], {}, {}, "empty.hmp: the level has no cells"),
        # 2000 x 2000 cells would need about 31 GB; the budget is a test
        # setting, so the case holds on any machine.
        ("a level larger than the memory", [large], {}, {"VOMESH_IMPORT_AVAILABLE_MB": "900"},
         "large.hmp: a level of 2000 x 2000 cells needs about 31250 MB of memory to import, but 900 MB are "
         "available"),
    )
    for label, heightmaps, options, environment, line in cases:
        before = DataCounts()
        os.environ.update(environment)
        error = Import(heightmaps, **options)
        for name in environment:
            del os.environ[name]
        Check("%s: error report carries '%s' (%s)" % (label, line, error), error is not None and line in error)
        Check("%s: no object, mesh, image, material or collection remains" % label, DataCounts() == before)
        NoTemporaryLeft()

    # Failures while building, after the atlas pages and materials are made:
    # what was made goes again, and the next level is still imported.
    build_level = AddonPart("build_level")
    make_mesh = build_level._make_mesh
    good = MakeLevel("good", 3, 3)
    for label, failure, line in (
            ("a grid fault", build_level.grid_mesh.GridError("mesh step failed"), "late.hmp: mesh step failed"),
            ("no memory", MemoryError(), "late.hmp: not enough memory to build the level"),
            ("a file error", OSError(28, "No space left on device"), "late.hmp: No space left on device")):
        def Failing(name, *arguments):
            if name == "late":
                raise failure
            return make_mesh(name, *arguments)

        EmptyScene()
        build_level._make_mesh = Failing
        error = Import([MakeLevel("late", 3, 3), good])
        build_level._make_mesh = make_mesh
        Check("%s while building: reported with the file's name (%s)" % (label, error),
              error is not None and line in error)
        Check("%s while building: only the other level remains" % label,
              DataCounts() == {"objects": 1, "meshes": 1, "images": 1, "materials": 1, "collections": 1})


def CaseProgramFallback():
    """A bundled program without its run bit in a folder that does not let
    the add-on give it one. Tests run as root, whom every folder lets change
    a file's mode, so the change is refused here as such a folder refuses
    it. An extension (4.2 and later) runs a copy from its own user folder;
    a legacy add-on has none and runs the program set in the preferences."""
    converter = AddonPart("converter")
    bundled = converter.bundled_program()
    os.chmod(bundled, 0o644)
    change_mode = os.chmod

    def Refused(path, mode, *arguments, **keywords):
        if os.path.dirname(os.path.abspath(path)) == os.path.dirname(bundled):
            raise PermissionError(13, "Permission denied", path)
        change_mode(path, mode, *arguments, **keywords)

    os.chmod = Refused
    try:
        extension = MODULE.startswith("bl_ext.")
        if not extension:
            preferences = bpy.context.preferences.addons[MODULE].preferences
            preferences.program = VOMESH
        Check("import succeeds", Import([SampleLevel()]) is None)
        Check("the level is imported", len(bpy.data.objects) == 1)
        if extension:
            copy = os.path.join(bpy.utils.extension_path_user(MODULE, path="bin"), "vomesh")
            Check("a runnable copy in the extension's user folder",
                  os.path.isfile(copy) and bool(os.stat(copy).st_mode & stat.S_IXUSR))
            Check("the bundled program unchanged", not os.stat(bundled).st_mode & stat.S_IXUSR)
        else:
            preferences.program = ""
            EmptyScene()
            error = Import([SampleLevel()])
            Check("without a program in the preferences or on PATH: a report (%s)" % error,
                  error is not None and "cannot be made runnable" in error)
    finally:
        os.chmod = change_mode


def CaseNoNumpy():
    """A Blender whose Python lacks numpy: the add-on still registers, and
    the import says which package to install."""
    numpy_module = sys.modules["numpy"]
    sys.modules["numpy"] = None  # import numpy now fails, as without the package
    try:
        error = Import([SampleLevel()])
    finally:
        sys.modules["numpy"] = numpy_module
    Check("the report names python3-numpy (%s)" % error, error is not None and "python3-numpy" in error)
    Check("nothing imported", DataCounts() == {kind: 0 for kind in DataCounts()})


def CaseDropHandler():
    """Files dropped onto the 3D view (4.1 and later): Blender asks each
    file handler whose extensions match whether it takes the drop there
    (poll_drop), then runs its import operator with the dropped files as
    directory and files, after the options are confirmed."""
    handlers = [h for h in bpy.types.FileHandler.__subclasses__() if ".hmp" in h.bl_file_extensions.split(";")]
    Check("one file handler for .hmp", len(handlers) == 1)
    handler = handlers[0]
    Check("it runs the import operator", handler.bl_import_operator == "import_scene.vomesh_level")

    class Area:
        def __init__(self, kind):
            self.type = kind

    class Context:
        def __init__(self, area):
            self.area = area

    Check("it takes drops on the 3D view", handler.poll_drop(Context(Area("VIEW_3D"))))
    Check("it leaves drops elsewhere to others", not handler.poll_drop(Context(Area("IMAGE_EDITOR"))) and
          not handler.poll_drop(Context(None)))
    first, second = MakeLevel("first", 5, 3, 1), MakeLevel("second", 4, 6, 2)
    operator = getattr(bpy.ops.import_scene, handler.bl_import_operator.split(".")[1])
    operator("EXEC_DEFAULT", directory=os.path.dirname(first),
             files=[{"name": os.path.basename(first)}, {"name": os.path.basename(second)}])
    Check("two dropped files: two levels", sorted(c.name for c in bpy.data.collections) == ["first", "second"])
    properties = operator.get_rna_type().properties
    Check("the bank and map fields are not remembered between imports",
          all(properties[name].is_skip_save for name in ("bank_path", "texmap_path")))
    Check("the options shown", not properties["per_chunk"].is_hidden and not properties["interpolation"].is_hidden)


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


CASES = {"sample": CaseSample, "wide_tall": CaseWideAndTall, "chunks": CaseChunks, "pages": CasePages,
         "several_files": CaseSeveralFiles, "failures": CaseFailures, "undo": CaseUndo,
         "program_fallback": CaseProgramFallback, "no_numpy": CaseNoNumpy, "drop_handler": CaseDropHandler}

try:
    addon = InstallAddon()
    version = os.environ.get("VOMESH_VERSION")
    if version and hasattr(addon, "bl_info"):
        Check("bl_info carries the project's version", addon.bl_info["version"] ==
              tuple(int(part) for part in version.split(".")))
    elif version:
        # An extension's bl_info is dropped by Blender; its manifest counts.
        with open(os.path.join(os.path.dirname(addon.__file__), "blender_manifest.toml")) as manifest:
            Check("the manifest carries the project's version", '\nversion = "%s"\n' % version in manifest.read())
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
