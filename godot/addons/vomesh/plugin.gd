@tool
# The editor side of the add-on: registers the .hmp importer and the
# quantized-mesh glTF extension, and re-imports a level when its texture
# bank or texture index map changes (Godot watches only the file it
# imports).
extends EditorPlugin

const Importer := preload("importer.gd")
const Quantization := preload("quantization.gd")
const Converter := preload("converter.gd")

# How often the companion files are looked at, in seconds.
const POLL_SECONDS := 1.0

var _importer: EditorSceneFormatImporter
var _quantization: GLTFDocumentExtension
var _timer: Timer
# The project's levels (res:// paths), refreshed when the file system
# changes.
var _levels: PackedStringArray = []
# Per companion file: its modification time when last hashed, and that MD5.
var _hashed := {}
# Per level: the companion fingerprint a re-import was last asked for, so
# that the same change is never asked for twice, whatever the import did.
var _asked := {}


func _enter_tree() -> void:
	_quantization = Quantization.new()
	GLTFDocument.register_gltf_document_extension(_quantization)
	_importer = Importer.new()
	add_scene_format_importer_plugin(_importer)
	var filesystem := EditorInterface.get_resource_filesystem()
	filesystem.filesystem_changed.connect(_list_levels)
	_list_levels()
	_timer = Timer.new()
	_timer.wait_time = POLL_SECONDS
	_timer.timeout.connect(_check_levels)
	add_child(_timer)
	_timer.start()


func _exit_tree() -> void:
	_timer.queue_free()
	EditorInterface.get_resource_filesystem().filesystem_changed.disconnect(_list_levels)
	remove_scene_format_importer_plugin(_importer)
	GLTFDocument.unregister_gltf_document_extension(_quantization)


func _list_levels() -> void:
	_levels.clear()
	_collect(EditorInterface.get_resource_filesystem().get_filesystem())


func _collect(folder: EditorFileSystemDirectory) -> void:
	if folder == null:
		return
	for index in folder.get_file_count():
		if folder.get_file(index).get_extension().to_lower() == "hmp":
			_levels.append(folder.get_file_path(index))
	for index in folder.get_subdir_count():
		_collect(folder.get_subdir(index))


# Re-imports each level whose companion files are no longer those of its
# last import attempt. A failed attempt is recorded like a good one, and a
# change is asked for once only, so a failing level is tried again only
# after another change.
func _check_levels() -> void:
	var filesystem := EditorInterface.get_resource_filesystem()
	if filesystem.is_scanning():
		return
	var changed := PackedStringArray()
	for level in _levels:
		var recorded: Variant = Converter.recorded_attempt(level)
		if recorded == null:
			continue
		var current := _fingerprint(ProjectSettings.globalize_path(level))
		if current == recorded or _asked.get(level) == current:
			continue
		_asked[level] = current
		var what := PackedStringArray()
		for file in current:
			if recorded.get(file) != current[file]:
				what.append(file.get_file())
		print("vomesh: %s changed, re-importing %s" % [", ".join(what), level])
		changed.append(level)
	if not changed.is_empty():
		filesystem.reimport_files(changed)


# The companions' fingerprint as the importer records it, hashing a file
# again only when its modification time moved.
func _fingerprint(heightmap: String) -> Dictionary:
	var result := {}
	for file in Converter.companion_files(heightmap):
		if not FileAccess.file_exists(file):
			result[file] = "missing"
			continue
		var time := FileAccess.get_modified_time(file)
		var known: Array = _hashed.get(file, [-1, ""])
		if known[0] != time:
			known = [time, FileAccess.get_md5(file)]
			_hashed[file] = known
		result[file] = known[1]
	return result
