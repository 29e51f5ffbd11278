@tool
# The scene importer for .hmp levels: runs vomesh --glb beside the project's
# imported files and hands the GLB to Godot's own GLTFDocument, so that the
# level gets Godot's usual scene import options (root type, LODs, shadow
# meshes, external materials) on top of the options below.
extends EditorSceneFormatImporter

const Converter := preload("converter.gd")
const Collision := preload("collision.gd")

const FILTERS := ["nearest", "linear"]


func _get_extensions() -> PackedStringArray:
	return ["hmp"]


# Every scene importer is asked for the options of every scene file, so the
# options are added for levels only.
func _get_import_options(path: String) -> void:
	if path.get_extension().to_lower() != "hmp":
		return
	add_import_option_advanced(TYPE_INT, "vomesh/filter", 0, PROPERTY_HINT_ENUM, "Nearest,Linear")
	add_import_option_advanced(TYPE_BOOL, "vomesh/quantized", false)
	add_import_option_advanced(TYPE_STRING, "vomesh/program", "", PROPERTY_HINT_GLOBAL_FILE)
	add_import_option_advanced(TYPE_BOOL, "vomesh/collision", false)


func _get_option_visibility(path: String, _for_animation: bool, option: String) -> Variant:
	if option.begins_with("vomesh/"):
		return path.get_extension().to_lower() == "hmp"
	return null


func _import_scene(path: String, flags: int, options: Dictionary) -> Object:
	var heightmap := ProjectSettings.globalize_path(path)
	# Recorded before the run, failed or not: the watcher re-imports only
	# when the companion files differ from this record, so a failing import
	# is never retried until a file changes again.
	Converter.record_attempt(path, heightmap)
	var glb := ProjectSettings.globalize_path(Converter.work_path(path, "glb"))
	var started := Time.get_ticks_msec()
	var failure := _convert(heightmap, glb, options)
	var converted := Time.get_ticks_msec()
	if failure:
		if not FileAccess.file_exists(glb):
			printerr("%s: %s" % [path, failure])
			return null
		printerr("%s: %s (the scene of the last good import is kept)" % [path, failure])

	var document := GLTFDocument.new()
	var state := GLTFState.new()
	# The atlas pages go into the scene as they are, never through the
	# texture importer, which would compress them for the GPU once the
	# scene is used in 3D.
	state.handle_binary_image = GLTFState.HANDLE_BINARY_EMBED_AS_UNCOMPRESSED
	var error := document.append_from_file(glb, state, flags)
	var read := Time.get_ticks_msec()
	if error != OK:
		printerr("%s: Godot cannot read the GLB vomesh wrote (%s)" % [path, error_string(error)])
		return null
	var root: Node = document.generate_scene(state, options.get("animation/fps", 30))
	if root == null:
		printerr("%s: Godot made no scene of the GLB vomesh wrote" % path)
		return null
	var generated := Time.get_ticks_msec()
	_keep_pages_exact(root)
	if options.get("vomesh/collision", false):
		Collision.add_height_shapes(root)
	# With --verbose: where the importer's own time went (Godot's steps
	# after it, LODs and shadow meshes among them, are not counted here).
	print_verbose("vomesh: %s: vomesh %d ms, glTF read %d ms, scene %d ms, pages and collision %d ms" %
		[path, converted - started, read - converted, generated - read, Time.get_ticks_msec() - generated])
	return root


func _convert(heightmap: String, glb: String, options: Dictionary) -> String:
	var program := Converter.find_program(options.get("vomesh/program", ""))
	if program.is_empty():
		return ("the vomesh program was not found: not bundled with the add-on, not set in the " +
			"import option vomesh/program and not on PATH")
	DirAccess.make_dir_recursive_absolute(glb.get_base_dir())
	var arguments := PackedStringArray(["--filter", FILTERS[clampi(options.get("vomesh/filter", 0), 0, 1)]])
	if options.get("vomesh/quantized", false):
		arguments.append("--quantize")
	return Converter.convert_to_glb(program, heightmap, glb, arguments)


# Each page gets its mipmaps (vomesh's slots lie on power-of-two
# boundaries, so no level mixes two textures) and stays an uncompressed
# image; the sampler clamps, as the GLB's does. A material is named after
# its page without the GLB's hash of the page's content ("atlas page 1"):
# Godot keys a material saved outside the scene by that name, so the saved
# material stays in use when the level's textures change.
func _keep_pages_exact(root: Node) -> void:
	var content_hash := RegEx.create_from_string(" [0-9a-f]{16}$")
	var done := {}
	for node in root.find_children("*", "ImporterMeshInstance3D", true, false):
		var mesh: ImporterMesh = node.mesh
		if mesh == null:
			continue
		for surface in mesh.get_surface_count():
			var material := mesh.get_surface_material(surface) as BaseMaterial3D
			if material == null or done.has(material):
				continue
			done[material] = true
			material.resource_name = content_hash.sub(material.resource_name, "")
			material.texture_repeat = false
			var texture := material.albedo_texture
			if texture == null:
				continue
			var image := texture.get_image()
			if image == null or image.has_mipmaps():
				continue
			image.generate_mipmaps()
			var exact := ImageTexture.create_from_image(image)
			exact.resource_name = texture.resource_name
			material.albedo_texture = exact
