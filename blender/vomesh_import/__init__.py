# The add-on's entry point: File > Import > Terrain level (.hmp), and in
# Blender 4.1 and later .hmp files dropped onto the 3D view. For each chosen
# heightmap it finds the bank and texture index map beside it, runs vomesh
# into a temporary folder and builds the level from the GLB it writes
# (converter.py, glb_level.py, grid_mesh.py, build_level.py).
#
# The version below is stamped from the project's CMakeLists.txt by
# scripts/build-blender-addon.sh; the source tree keeps a placeholder. The
# supported Blender versions are stated once, in docs/blender.md: 3.4 to 5.2.
bl_info = {
    "name": "vomesh terrain level import",
    "author": "vomesh",
    "version": (0, 0, 0),
    "blender": (3, 4, 0),
    "location": "File > Import > Terrain level (.hmp)",
    "description": "Imports a tiled terrain level (heightmap, texture bank, texture index map) as one mesh",
    "category": "Import-Export",
}

import importlib.util
import os

import bpy
from bpy.props import BoolProperty, CollectionProperty, EnumProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

from . import converter

COMPANION_TIP = ("Found beside each heightmap by the same stem: the texture bank as %s, the texture index map "
                 "as %s" % (" or ".join(converter.BANK_EXTENSIONS), " or ".join(converter.TEXMAP_EXTENSIONS)))

# Debian's Blender packages do not depend on numpy; Blender's own builds
# bundle it.
NO_NUMPY = ("the terrain level import needs numpy, which this Blender's Python lacks: install the package "
            "python3-numpy (sudo apt install python3-numpy) and start Blender again")


class VomeshPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    program: StringProperty(
        name="vomesh program",
        description="Used when the add-on has no program for this platform; empty: vomesh on PATH",
        subtype="FILE_PATH")

    def draw(self, context):
        self.layout.prop(self, "program")


def _user_folder():
    """The extension's own folder for the copy of a bundled program that
    cannot be run where it is: only an add-on installed as an extension
    (Blender 4.2 and later) has one."""
    if hasattr(bpy.utils, "extension_path_user") and __package__.startswith("bl_ext."):
        return bpy.utils.extension_path_user(__package__, path="bin", create=False)
    return None


class IMPORT_SCENE_OT_vomesh_level(bpy.types.Operator, ImportHelper):
    bl_description = "Import terrain levels, one collection per heightmap. " + COMPANION_TIP
    bl_idname = "import_scene.vomesh_level"
    bl_label = "Import Terrain Level"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".hmp"
    filter_glob: StringProperty(default="*.hmp;*.HMP", options={"HIDDEN"})
    files: CollectionProperty(type=bpy.types.OperatorFileListElement, options={"HIDDEN", "SKIP_SAVE"})
    directory: StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"})

    # Not remembered: a level's own files are no default for the next one.
    bank_path: StringProperty(
        name="Texture bank", subtype="FILE_PATH", options={"SKIP_SAVE"},
        description="The texture bank, for a single heightmap; empty: found beside it")
    texmap_path: StringProperty(
        name="Texture index map", subtype="FILE_PATH", options={"SKIP_SAVE"},
        description="The texture index map, for a single heightmap; empty: found beside it")
    per_chunk: BoolProperty(
        name="One object per chunk", default=False,
        description="One object per 32 x 32 cells instead of one object for the level")
    interpolation: EnumProperty(
        name="Texture filter", default="Closest",
        items=(("Closest", "Closest", "Each texture pixel shows as a sharp square, as in the level's picture"),
               ("Linear", "Linear", "Texture pixels blend into their neighbours")))

    def _heightmaps(self):
        names = [f.name for f in self.files if f.name]
        if names:
            return [os.path.join(self.directory, name) for name in names]
        return [self.filepath] if self.filepath else []

    def invoke(self, context, event):
        if self.files and self.directory:
            # Files dropped onto Blender: only the options to confirm.
            if hasattr(self, "invoke_popup"):
                return self.invoke_popup(context)  # 4.2 and later
            return context.window_manager.invoke_props_dialog(self)
        return ImportHelper.invoke(self, context, event)

    def execute(self, context):
        heightmaps = self._heightmaps()
        if not heightmaps:
            self.report({"ERROR"}, "No heightmap chosen")
            return {"CANCELLED"}
        if importlib.util.find_spec("numpy") is None:
            self.report({"ERROR"}, NO_NUMPY)
            return {"CANCELLED"}

        preferences = context.preferences.addons.get(__package__)
        preference_path = bpy.path.abspath(preferences.preferences.program) if preferences else ""
        single = len(heightmaps) == 1
        window_manager = context.window_manager
        window_manager.progress_begin(0, len(heightmaps))
        imported, failures, notes = [], [], set()
        level_errors = ()  # the errors of the modules that need numpy, once loaded
        try:
            for number, heightmap in enumerate(heightmaps):
                label = os.path.basename(heightmap)
                try:
                    bank, texmap = converter.companion_files(
                        heightmap,
                        bpy.path.abspath(self.bank_path) if single and self.bank_path else "",
                        bpy.path.abspath(self.texmap_path) if single and self.texmap_path else "")
                    converter.check_level_size(heightmap)
                    program, note = converter.find_program(preference_path, _user_folder())
                    if note:
                        notes.add(note)
                    window_manager.progress_update(number + 0.05)
                    with converter.Conversion(program, heightmap, bank, texmap) as conversion:
                        # numpy and the modules that use it load while vomesh
                        # runs (the first level of a session).
                        from . import build_level, glb_level, grid_mesh
                        level_errors = (glb_level.GlbError, grid_mesh.GridError)
                        level = conversion.read(glb_level.load_level_mesh)
                    window_manager.progress_update(number + 0.5)
                    name = os.path.splitext(label)[0]
                    build_level.build_level(
                        context, name, level, self.per_chunk, self.interpolation,
                        lambda part: window_manager.progress_update(number + 0.5 + 0.5 * part))
                    del level  # before the next level's conversion
                    imported.append(heightmap)
                except converter.ConversionError as error:
                    failures.append(str(error))  # names the file already
                except level_errors as error:
                    failures.append("%s: %s" % (label, error))
                except MemoryError:
                    failures.append("%s: not enough memory to build the level" % label)
                except OSError as error:
                    failures.append("%s: %s" % (label, error.strerror or error))
        finally:
            window_manager.progress_end()
        for note in sorted(notes):
            self.report({"WARNING"}, note)
        for failure in failures:
            self.report({"ERROR"}, failure)
        if not imported:
            return {"CANCELLED"}
        if failures:
            self.report({"WARNING"}, "Imported %d of %d levels" % (len(imported), len(heightmaps)))
        return {"FINISHED"}


def menu_import(self, context):
    self.layout.operator(IMPORT_SCENE_OT_vomesh_level.bl_idname, text="Terrain level (.hmp)")


CLASSES = [VomeshPreferences, IMPORT_SCENE_OT_vomesh_level]

if hasattr(bpy.types, "FileHandler"):
    class IMPORT_SCENE_FH_vomesh_level(bpy.types.FileHandler):
        """.hmp files dropped onto the 3D view (Blender 4.1 and later)."""
        bl_idname = "IMPORT_SCENE_FH_vomesh_level"
        bl_label = "Terrain level"
        bl_import_operator = IMPORT_SCENE_OT_vomesh_level.bl_idname
        bl_file_extensions = ".hmp"

        @classmethod
        def poll_drop(cls, context):
            return context.area is not None and context.area.type == "VIEW_3D"

    CLASSES.append(IMPORT_SCENE_FH_vomesh_level)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(menu_import)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(menu_import)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
