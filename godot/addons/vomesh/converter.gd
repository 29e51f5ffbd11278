@tool
# Finds a heightmap's companion files and the vomesh program, and runs the
# program into the project's .godot/vomesh/ folder. The stems and their
# order are those of the Blender add-on, so a level imports the same way in
# both.
extends RefCounted

# The extensions tried beside a heightmap, in this order, for the texture
# bank and the texture index map (lower case first, then upper case).
const BANK_EXTENSIONS: PackedStringArray = [".bank", ".text"]
const TEXMAP_EXTENSIONS: PackedStringArray = [".texmap", ".tex"]

# vomesh's exit statuses for a refused command line and a failed conversion.
const EXIT_USAGE := 2
const EXIT_FATAL := 217

const WORK_FOLDER := "res://.godot/vomesh"

const ADDON_DIR := "res://addons/vomesh"


# The companion file of `heightmap` (a global path) for one list of
# extensions, or "" when none is there.
static func find_companion(heightmap: String, extensions: PackedStringArray) -> String:
	var stem := heightmap.get_basename()
	for extension in extensions:
		for candidate in [stem + extension, stem + extension.to_upper()]:
			if FileAccess.file_exists(candidate):
				return candidate
	return ""


# The bank and the texture index map beside `heightmap`. Where one is
# missing, the first name tried is given all the same, so that vomesh's own
# line reports it.
static func companion_files(heightmap: String) -> PackedStringArray:
	var stem := heightmap.get_basename()
	var bank := find_companion(heightmap, BANK_EXTENSIONS)
	var texmap := find_companion(heightmap, TEXMAP_EXTENSIONS)
	return [bank if bank else stem + BANK_EXTENSIONS[0], texmap if texmap else stem + TEXMAP_EXTENSIONS[0]]


static func bundled_program() -> String:
	var platform := OS.get_name()
	var folder := ProjectSettings.globalize_path(ADDON_DIR.path_join("bin"))
	if platform == "Windows":
		return folder.path_join("windows-x86_64").path_join("vomesh.exe")
	if platform == "Linux" or platform == "FreeBSD":
		return folder.path_join("linux-x86_64").path_join("vomesh")
	return ""


# The bundled program for this platform, else the one set in the import
# options, else vomesh on PATH; "" when there is none. A zip unpacked by
# Godot's asset library drops the run bit, so the bundled program gets it
# back here.
static func find_program(option_path: String) -> String:
	var bundled := bundled_program()
	if bundled and FileAccess.file_exists(bundled):
		if OS.get_name() != "Windows":
			OS.execute("chmod", ["a+x", bundled])
		return bundled
	if option_path:
		var given := ProjectSettings.globalize_path(option_path)
		if FileAccess.file_exists(given):
			return given
	var name := "vomesh.exe" if OS.get_name() == "Windows" else "vomesh"
	var separator := ";" if OS.get_name() == "Windows" else ":"
	for folder in OS.get_environment("PATH").split(separator, false):
		if FileAccess.file_exists(folder.path_join(name)):
			return folder.path_join(name)
	return ""


# Where the last good GLB of a level is kept, and the record of the
# companion files its last import attempt used. Both are named after the
# level's project path, so two levels of the same name in different folders
# keep apart.
static func work_path(res_path: String, extension: String) -> String:
	return WORK_FOLDER.path_join("%s-%s.%s" % [res_path.get_file().get_basename(), res_path.md5_text(), extension])


# What the watcher compares: each companion's path with the MD5 of its
# bytes, "missing" when it is not there.
static func fingerprint(heightmap: String) -> Dictionary:
	var files := companion_files(heightmap)
	var result := {}
	for file in files:
		result[file] = FileAccess.get_md5(file) if FileAccess.file_exists(file) else "missing"
	return result


static func record_attempt(res_path: String, heightmap: String) -> void:
	DirAccess.make_dir_recursive_absolute(ProjectSettings.globalize_path(WORK_FOLDER))
	var file := FileAccess.open(work_path(res_path, "json"), FileAccess.WRITE)
	if file:
		file.store_string(JSON.stringify(fingerprint(heightmap)))


static func recorded_attempt(res_path: String) -> Variant:
	var path := work_path(res_path, "json")
	if not FileAccess.file_exists(path):
		return null
	return JSON.parse_string(FileAccess.get_file_as_string(path))


# vomesh's own line from its standard error. OS.execute joins the two
# streams, and vomesh's report on standard output comes first; its line on
# standard error is the one that begins with the program's name.
static func report_line(output: String) -> String:
	var last := ""
	for line in output.split("\n", false):
		var text := line.strip_edges()
		if text.begins_with("vomesh: "):
			return text
		if text:
			last = text
	return last if last else "(no message from vomesh)"


# Runs vomesh --glb on one level into `glb` (a global path). Returns "" on
# success, else the line to report (vomesh's lines name the file). vomesh replaces its output whole or not
# at all, so a failed run leaves the last good GLB in place.
static func convert_to_glb(program: String, heightmap: String, glb: String, options: PackedStringArray) -> String:
	var files := companion_files(heightmap)
	var arguments := PackedStringArray(["--glb", glb])
	arguments.append_array(options)
	arguments.append_array(["--", heightmap, files[0], files[1]])
	var output := []
	var status := OS.execute(program, arguments, output, true)
	var text := "".join(PackedStringArray(output))
	if status == 0:
		return ""
	if status == -1:
		return "cannot run %s" % program
	if status == EXIT_USAGE or status == EXIT_FATAL:
		return report_line(text)
	return "vomesh ended with status %d: %s" % [status, report_line(text)]
