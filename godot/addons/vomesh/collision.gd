@tool
# The optional collision of a level: one HeightMapShape3D per chunk, made
# from the chunk's own vertex positions, so its heights are the mesh's.
extends RefCounted


static func add_height_shapes(root: Node) -> void:
	var body := StaticBody3D.new()
	body.name = "collision"
	root.add_child(body)
	body.owner = root
	for node in root.find_children("*", "ImporterMeshInstance3D", true, false):
		var shape := _chunk_shape(root, node)
		if shape:
			body.add_child(shape)
			shape.owner = root


# The chunk's grid points in the root's axes: vomesh's grid has one step
# across in x and z, and every cell repeats its border points, so the
# distinct x and z values are the grid's columns and rows.
static func _chunk_shape(root: Node, node: ImporterMeshInstance3D) -> CollisionShape3D:
	var mesh := node.mesh
	if mesh == null or mesh.get_surface_count() == 0:
		return null
	var to_root := Transform3D.IDENTITY
	var at: Node = node
	while at != root and at is Node3D:
		to_root = (at as Node3D).transform * to_root
		at = at.get_parent()
	var points := PackedVector3Array()
	for surface in mesh.get_surface_count():
		var vertices: PackedVector3Array = mesh.get_surface_arrays(surface)[Mesh.ARRAY_VERTEX]
		for vertex in vertices:
			points.append(to_root * vertex)
	var xs := _distinct(points, 0)
	var zs := _distinct(points, 2)
	if xs.size() < 2 or zs.size() < 2:
		return null
	var step := (xs[xs.size() - 1] - xs[0]) / (xs.size() - 1)
	var heights := PackedFloat32Array()
	heights.resize(xs.size() * zs.size())
	for point in points:
		var column := roundi((point.x - xs[0]) / step)
		var row := roundi((point.z - zs[0]) / step)
		heights[row * xs.size() + column] = point.y / step
	var shape := HeightMapShape3D.new()
	shape.map_width = xs.size()
	shape.map_depth = zs.size()
	shape.map_data = heights
	var collision := CollisionShape3D.new()
	collision.name = node.name
	collision.shape = shape
	# The shape's points lie one unit apart around its middle; one scale for
	# all axes (the heights above are divided by it) puts them on the grid.
	collision.transform = Transform3D(Basis.from_scale(Vector3.ONE * step),
		Vector3((xs[0] + xs[xs.size() - 1]) / 2, 0, (zs[0] + zs[zs.size() - 1]) / 2))
	return collision


static func _distinct(points: PackedVector3Array, axis: int) -> PackedFloat32Array:
	var values := {}
	for point in points:
		values[snappedf(point[axis], 1e-4)] = true
	var sorted := PackedFloat32Array(values.keys())
	sorted.sort()
	return sorted
