# Run by terrain_heightmap.sh inside Godot 4.6:
#   godot --headless --script terrain_heightmap.gd -- <level.glb> <level.r16> <level.terrain.json>
# Builds a HeightMapShape3D from the .r16 with the values that the sidecar
# gives for it (map size, map data scale, node scale and position), takes
# the shape's vertices as Godot itself places them (its debug mesh), and
# checks that each lies on a vertex of the GLB's mesh as Godot's
# GLTFDocument imports it, at the same height. Prints "OK <count>" and
# quits with 0, or prints what differs and quits with 1.
extends SceneTree

const TOLERANCE := 1e-5


# Once the engine has started: the glTF importer needs its servers.
func _initialize() -> void:
	var args := OS.get_cmdline_user_args()
	quit(check(args[0], args[1], args[2]))


func fail(message: String) -> int:
	printerr("FAIL " + message)
	return 1


# Every vertex of the imported GLB by its grid point (x and z in tenths).
func mesh_heights(glb_path: String) -> Dictionary:
	var document := GLTFDocument.new()
	var state := GLTFState.new()
	# Only the mesh is compared: the pictures are not decoded.
	state.handle_binary_image = GLTFState.HANDLE_BINARY_DISCARD_TEXTURES
	var error := document.append_from_buffer(FileAccess.get_file_as_bytes(glb_path), "", state)
	if error != OK:
		printerr("GLTFDocument: error %d reading %s" % [error, glb_path])
		return {}
	var scene := document.generate_scene(state)
	var heights := {}
	var pending: Array[Node] = [scene]
	while not pending.is_empty():
		var node: Node = pending.pop_back()
		pending.append_array(node.get_children())
		# Outside the editor's import the importer leaves its own mesh nodes.
		if not (node is MeshInstance3D or node is ImporterMeshInstance3D):
			continue
		var transform := Transform3D()
		var up: Node = node
		while up != null:
			if up is Node3D:
				transform = (up as Node3D).transform * transform
			up = up.get_parent()
		var mesh = node.mesh
		for surface in mesh.get_surface_count():
			var arrays: Array = (mesh.get_surface_arrays(surface) if mesh is ImporterMesh
					else mesh.surface_get_arrays(surface))
			for vertex: Vector3 in arrays[Mesh.ARRAY_VERTEX]:
				var p := transform * vertex
				heights[Vector2i(roundi(p.x * 10), roundi(p.z * 10))] = p.y
	scene.free()
	return heights


func check(glb_path: String, r16_path: String, json_path: String) -> int:
	var sidecar = JSON.parse_string(FileAccess.get_file_as_string(json_path))
	if sidecar == null:
		return fail("cannot read " + json_path)
	var values: Dictionary = sidecar["godot"]["height_map_shape_3d"]
	var width := int(values["map_width"])
	var depth := int(values["map_depth"])
	var heights := mesh_heights(glb_path)
	if heights.size() != width * depth:
		return fail("the GLB has %d grid points, the map %d" % [heights.size(), width * depth])

	var file := FileAccess.open(r16_path, FileAccess.READ)
	if file == null or file.get_length() != 2 * width * depth:
		return fail("cannot read %d samples from %s" % [width * depth, r16_path])
	file.big_endian = false
	var data := PackedFloat32Array()
	data.resize(width * depth)
	for k in width * depth:
		data[k] = file.get_16() * float(values["map_data_scale"])
	var shape := HeightMapShape3D.new()
	shape.map_width = width
	shape.map_depth = depth
	shape.map_data = data

	var position: Array = values["node_position"]
	var node := Transform3D(Basis.from_scale(Vector3.ONE * float(values["node_scale"])),
			Vector3(position[0], position[1], position[2]))
	var seen := {}
	var debug := shape.get_debug_mesh()
	for surface in debug.get_surface_count():
		for vertex: Vector3 in debug.surface_get_arrays(surface)[Mesh.ARRAY_VERTEX]:
			var p := node * vertex
			var key := Vector2i(roundi(p.x * 10), roundi(p.z * 10))
			if not heights.has(key):
				return fail("shape vertex %s is no grid point of the GLB" % str(p))
			if absf(heights[key] - p.y) > TOLERANCE:
				return fail("at %s the shape has y %f, the GLB %f" % [str(key), p.y, heights[key]])
			seen[key] = true
	if seen.size() != width * depth:
		return fail("the shape's vertices reach %d of %d grid points" % [seen.size(), width * depth])
	print("OK %d" % seen.size())
	return 0
