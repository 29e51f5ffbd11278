# The add-on's entry point: File > Import > Terrain level (.hmp). For each
# chosen heightmap it finds the bank and texture index map beside it, runs
# vomesh into a temporary folder and builds the level from the GLB it
# writes (converter.py, glb_level.py, grid_mesh.py, build_level.py).
#
# The version below is stamped from the project's CMakeLists.txt by
# scripts/build-blender-addon.sh; the source tree keeps a placeholder.
bl_info = {
    "name": "vomesh terrain level import",
    "author": "vomesh",
    "version": (0, 0, 0),
    "blender": (2, 93, 0),
    "location": "File > Import > Terrain level (.hmp)",
    "description": "Imports a tiled terrain level (heightmap, texture bank, texture index map) as one mesh",
    "category": "Import-Export",
}

import os

import bpy
from bpy.props import BoolProperty, CollectionProperty, EnumProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

from . import build_level, converter, glb_level, grid_mesh

COMPANION_TIP = ("Found beside each heightmap by the same stem: the texture bank as %s, the texture index map "
                 "as %s" % (" or ".join(converter.BANK_EXTENSIONS), " or ".join(converter.TEXMAP_EXTENSIONS)))


class VomeshPreferences(bpy.types.AddonPreferences):
    bl_idname = __package__

    program: StringProperty(
        name="vomesh program",
        description="Used when the add-on has no program for this platform; empty: vomesh on PATH",
        subtype="FILE_PATH")

    def draw(self, context):
        self.layout.prop(self, "program")


class IMPORT_SCENE_OT_vomesh_level(bpy.types.Operator, ImportHelper):
    bl_description = "Import terrain levels, one collection per heightmap. " + COMPANION_TIP
    bl_idname = "import_scene.vomesh_level"
    bl_label = "Import Terrain Level"
    bl_options = {"REGISTER", "UNDO", "PRESET"}

    filename_ext = ".hmp"
    filter_glob: StringProperty(default="*.hmp;*.HMP", options={"HIDDEN"})
    files: CollectionProperty(type=bpy.types.OperatorFileListElement, options={"HIDDEN", "SKIP_SAVE"})
    directory: StringProperty(subtype="DIR_PATH", options={"HIDDEN", "SKIP_SAVE"})

    bank_path: StringProperty(
        name="Texture bank", subtype="FILE_PATH",
        description="The texture bank, for a single heightmap; empty: found beside it")
    texmap_path: StringProperty(
        name="Texture index map", subtype="FILE_PATH",
        description="The texture index map, for a single heightmap; empty: found beside it")
    per_chunk: BoolProperty(
        name="One object per chunk", default=False,
        description="One object per 32 x 32 cells instead of one object for the level")
    interpolation: EnumProperty(
        name="Texture filter", default="Closest",
        items=(("Closest", "Closest", "Each texture pixel shows as a sharp square, as in the level's picture"),
               ("Linear", "Linear", "Texture pixels blend into their neighbours")))

    def _Heightmaps(self):
        names = [f.name for f in self.files if f.name]
        if names:
            return [os.path.join(self.directory, name) for name in names]
        return [self.filepath] if self.filepath else []

    def execute(self, context):
        heightmaps = self._Heightmaps()
        if not heightmaps:
            self.report({"ERROR"}, "No heightmap chosen")
            return {"CANCELLED"}
        preferences = context.preferences.addons.get(__package__)
        preference_path = bpy.path.abspath(preferences.preferences.program) if preferences else ""
        single = len(heightmaps) == 1
        window_manager = context.window_manager
        window_manager.progress_begin(0, len(heightmaps))
        imported, failures = [], []
        try:
            for number, heightmap in enumerate(heightmaps):
                try:
                    bank, texmap = converter.CompanionFiles(
                        heightmap,
                        bpy.path.abspath(self.bank_path) if single and self.bank_path else "",
                        bpy.path.abspath(self.texmap_path) if single and self.texmap_path else "")
                    program = converter.FindProgram(preference_path)
                    window_manager.progress_update(number + 0.05)
                    data = converter.ConvertToGlb(program, heightmap, bank, texmap)
                    window_manager.progress_update(number + 0.4)
                    level = glb_level.LoadLevelMesh(data)
                    del data
                    name = os.path.splitext(os.path.basename(heightmap))[0]
                    build_level.BuildLevel(
                        context, name, level, self.per_chunk, self.interpolation,
                        lambda part: window_manager.progress_update(number + 0.5 + 0.5 * part))
                    del level  # before the next level's conversion
                    imported.append(heightmap)
                except converter.ConversionError as error:
                    failures.append(str(error))  # names the file already
                except (glb_level.GlbError, grid_mesh.GridError) as error:
                    failures.append("%s: %s" % (os.path.basename(heightmap), error))
        finally:
            window_manager.progress_end()
        for failure in failures:
            self.report({"ERROR"}, failure)
        if not imported:
            return {"CANCELLED"}
        if failures:
            self.report({"WARNING"}, "Imported %d of %d levels" % (len(imported), len(heightmaps)))
        return {"FINISHED"}


def MenuImport(self, context):
    self.layout.operator(IMPORT_SCENE_OT_vomesh_level.bl_idname, text="Terrain level (.hmp)")


CLASSES = (VomeshPreferences, IMPORT_SCENE_OT_vomesh_level)


def register():
    for cls in CLASSES:
        bpy.utils.register_class(cls)
    bpy.types.TOPBAR_MT_file_import.append(MenuImport)


def unregister():
    bpy.types.TOPBAR_MT_file_import.remove(MenuImport)
    for cls in reversed(CLASSES):
        bpy.utils.unregister_class(cls)
