# Checks the scene Godot imported from res://level.hmp against the facts of
# the GLB that vomesh writes for the same level (glb_facts.py). Ends with
# quit(1) after any failed check, each reported on a "CHECK FAILED" line.
#
#   godot --headless --path P --script check.gd -- <what> <facts folder> [<argument>]
#
# what: scene (nodes, counts, filter, clamping, mipmaps, every atlas pixel),
# collision (a ray down at each mesh point meets the height shape at the
# point's height), material <path> (the surfaces use the material saved at
# path), render <picture> (an unshaded top view on the GPU: the terrain's
# pixels are atlas colours; the view is saved at picture), picture <file>
# (a lit view from above one corner, saved for the documentation).
extends SceneTree

var failures := 0


func fail(text: String) -> void:
	printerr("CHECK FAILED: " + text)
	failures += 1


func _initialize() -> void:
	run.call_deferred()


func run() -> void:
	var arguments := OS.get_cmdline_user_args()
	var folder := arguments[1]
	var facts: Dictionary = JSON.parse_string(FileAccess.get_file_as_string(folder.path_join("facts.json")))
	var packed := load("res://level.hmp") as PackedScene
	if packed == null:
		fail("res://level.hmp does not load as a scene")
		quit(1)
		return
	var scene := packed.instantiate()
	match arguments[0]:
		"scene":
			check_scene(scene, facts, folder)
		"collision":
			await check_collision(scene)
		"material":
			check_material(scene, arguments[2])
		"render":
			await check_render(scene, facts, folder, arguments[2])
		"picture":
			await take_picture(scene, arguments[2])
		_:
			fail("unknown check " + arguments[0])
	if not scene.is_inside_tree():
		scene.free()
	print("checks of %s: %s" % [arguments[0], "failed" if failures else "passed"])
	quit(1 if failures else 0)


func chunks_of(scene: Node) -> Dictionary:
	var chunks := {}
	for node in scene.find_children("*", "MeshInstance3D", true, false):
		chunks[String(node.name)] = node
	return chunks


func check_scene(scene: Node, facts: Dictionary, folder: String) -> void:
	var chunks := chunks_of(scene)
	var terrain := scene.get_node_or_null("terrain")
	if terrain == null:
		fail("no node named terrain under the root")
	if chunks.size() != facts.chunks.size():
		fail("%d chunks, the GLB has %d" % [chunks.size(), facts.chunks.size()])
	var expected_filter := BaseMaterial3D.TEXTURE_FILTER_NEAREST_WITH_MIPMAPS
	if facts.filter == "linear":
		expected_filter = BaseMaterial3D.TEXTURE_FILTER_LINEAR_WITH_MIPMAPS
	var checked := {}
	for name in facts.chunks:
		if not chunks.has(name):
			fail("no chunk node named '%s'" % name)
			continue
		var node: MeshInstance3D = chunks[name]
		if node.get_parent() != terrain:
			fail("chunk '%s' is not a child of terrain" % name)
		var vertices := 0
		var triangles := 0
		for surface in node.mesh.get_surface_count():
			vertices += node.mesh.surface_get_array_len(surface)
			triangles += node.mesh.surface_get_array_index_len(surface) / 3
			var material := node.mesh.surface_get_material(surface) as BaseMaterial3D
			if material and not checked.has(material):
				checked[material] = true
				check_page(material, facts, folder, expected_filter)
		if vertices != facts.chunks[name].vertices or triangles != facts.chunks[name].triangles:
			fail("chunk '%s': %d vertices, %d triangles; the GLB has %d and %d" %
				[name, vertices, triangles, facts.chunks[name].vertices, facts.chunks[name].triangles])
	if checked.size() != facts.pages.size():
		fail("%d materials, the GLB has %d pages" % [checked.size(), facts.pages.size()])


func check_page(material: BaseMaterial3D, facts: Dictionary, folder: String, expected_filter: int) -> void:
	var name := material.resource_name
	if material.texture_filter != expected_filter:
		fail("material '%s': filter %d, expected %d" % [name, material.texture_filter, expected_filter])
	if material.texture_repeat:
		fail("material '%s' repeats its texture" % name)
	if not facts.pages.has(name):
		fail("material '%s' is not one of the GLB's" % name)
		return
	var texture := material.albedo_texture
	if texture == null:
		fail("material '%s' has no texture" % name)
		return
	var image := texture.get_image()
	if not image.has_mipmaps():
		fail("material '%s': the page has no mipmaps" % name)
	if image.is_compressed():
		fail("material '%s': the page is compressed (format %d)" % [name, image.get_format()])
		return
	var page := Image.load_from_file(folder.path_join(facts.pages[name]))
	var level0 := image.duplicate() as Image
	level0.clear_mipmaps()
	level0.convert(Image.FORMAT_RGB8)
	page.convert(Image.FORMAT_RGB8)
	if level0.get_size() != page.get_size():
		fail("material '%s': page of %s pixels, the GLB's is %s" % [name, level0.get_size(), page.get_size()])
		return
	var ours := level0.get_data()
	var theirs := page.get_data()
	if ours != theirs:
		var differing := 0
		for index in range(0, ours.size(), 3):
			if ours[index] != theirs[index] or ours[index + 1] != theirs[index + 1] or ours[index + 2] != theirs[index + 2]:
				differing += 1
		fail("material '%s': %d of %d atlas pixels differ from the GLB's page" % [name, differing, ours.size() / 3])


# A ray straight down at each grid point of each chunk meets the collision
# at the mesh's height there. A ray on the very edge of a shape may slip
# past it: such a ray is cast again a millionth of a unit towards its
# chunk's middle, which moves the height it meets by at most the slope
# times that.
func check_collision(scene: Node) -> void:
	root.add_child(scene)
	var body := scene.get_node_or_null("collision")
	if body == null:
		fail("no collision node")
		return
	await physics_frame
	await physics_frame
	var space := (scene as Node3D).get_world_3d().direct_space_state
	var points := 0
	var edge_points := 0
	var worst := 0.0
	var worst_edge := 0.0
	for node in chunks_of(scene).values():
		var mesh_node: MeshInstance3D = node
		var middle := mesh_node.global_transform * mesh_node.get_aabb().get_center()
		for surface in mesh_node.mesh.get_surface_count():
			var arrays := mesh_node.mesh.surface_get_arrays(surface)
			for vertex in arrays[Mesh.ARRAY_VERTEX]:
				var point: Vector3 = mesh_node.global_transform * vertex
				points += 1
				var hit := height_at(space, point)
				if not hit.is_empty():
					worst = maxf(worst, absf(hit.position.y - point.y))
					continue
				edge_points += 1
				var inside := point + Vector3(signf(middle.x - point.x), 0, signf(middle.z - point.z)) * 1e-6
				hit = height_at(space, inside)
				if hit.is_empty():
					fail("no collision below the mesh point %s" % point)
					return
				worst_edge = maxf(worst_edge, absf(hit.position.y - point.y))
	print("collision: %d mesh points, largest height difference %.7f; %d on a shape's edge, %.7f" %
		[points, worst, edge_points, worst_edge])
	if points == 0 or worst > 1e-5 or worst_edge > 1e-4:
		fail("the collision heights differ from the mesh's by up to %f (%f on edges)" % [worst, worst_edge])


func height_at(space: PhysicsDirectSpaceState3D, point: Vector3) -> Dictionary:
	return space.intersect_ray(PhysicsRayQueryParameters3D.create(point + Vector3.UP, point - Vector3.UP))


func check_material(scene: Node, path: String) -> void:
	for node in chunks_of(scene).values():
		for surface in node.mesh.get_surface_count():
			var material: Material = node.mesh.surface_get_material(surface)
			if material == null or material.resource_path != path:
				fail("chunk '%s' surface %d: material %s, not the one saved at %s" %
					[node.name, surface, material.resource_path if material else "none", path])
			elif (material as BaseMaterial3D).albedo_color != Color(1, 0.5, 0.25):
				fail("the material saved at %s lost its edited colour" % path)


# An orthographic top view, unshaded, a little larger than the level so that
# a pixel never spans more than a texel (the base mipmap level is drawn).
func check_render(scene: Node3D, facts: Dictionary, folder: String, picture: String) -> void:
	var stage := show_scene(scene, Vector2i(1664, 1152), Color(1, 0, 1))
	var viewport: SubViewport = stage.viewport
	var bounds: AABB = stage.bounds
	var environment: Environment = stage.environment
	environment.tonemap_mode = Environment.TONE_MAPPER_LINEAR
	for node in chunks_of(scene).values():
		for surface in node.mesh.get_surface_count():
			var material := node.mesh.surface_get_material(surface).duplicate() as BaseMaterial3D
			material.shading_mode = BaseMaterial3D.SHADING_MODE_UNSHADED
			node.set_surface_override_material(surface, material)
	var camera := Camera3D.new()
	camera.projection = Camera3D.PROJECTION_ORTHOGONAL
	camera.size = bounds.size.z * 1152.0 / 1024.0
	viewport.add_child(camera)
	var middle := bounds.get_center()
	camera.look_at_from_position(Vector3(middle.x, bounds.end.y + 10, middle.z), middle, Vector3.FORWARD)
	camera.far = bounds.size.y + 100
	camera.current = true
	var image: Image = await rendered_image(viewport)
	image.convert(Image.FORMAT_RGB8)
	if picture:
		image.save_png(picture)
	# Each atlas colour, and those one step away in any channel (the
	# texture's sRGB read and the frame's sRGB write may round apart).
	var colours := {}
	for name in facts.pages:
		var page := Image.load_from_file(folder.path_join(facts.pages[name]))
		page.convert(Image.FORMAT_RGB8)
		var data := page.get_data()
		for index in range(0, data.size(), 3):
			colours[(data[index] << 16) | (data[index + 1] << 8) | data[index + 2]] = true
	var near := {}
	for colour in colours:
		for dr in [-1, 0, 1]:
			for dg in [-1, 0, 1]:
				for db in [-1, 0, 1]:
					near[colour + (dr << 16) + (dg << 8) + db] = true
	var data := image.get_data()
	var terrain := 0
	var matching := 0
	for index in range(0, data.size(), 3):
		var colour := (data[index] << 16) | (data[index + 1] << 8) | data[index + 2]
		if colour == 0xff00ff:
			continue
		terrain += 1
		if near.has(colour):
			matching += 1
	var share := 100.0 * matching / maxi(terrain, 1)
	print("render: %d terrain pixels, %.2f %% atlas colours" % [terrain, share])
	if terrain < 1000 or share < 99.0:
		fail("render: %d terrain pixels, %.2f %% atlas colours (at least 99 %% expected)" % [terrain, share])


func take_picture(scene: Node3D, path: String) -> void:
	var stage := show_scene(scene, Vector2i(960, 600), Color(0.62, 0.74, 0.86))
	var viewport: SubViewport = stage.viewport
	var bounds: AABB = stage.bounds
	viewport.msaa_3d = Viewport.MSAA_4X
	var environment: Environment = stage.environment
	environment.ambient_light_source = Environment.AMBIENT_SOURCE_COLOR
	environment.ambient_light_color = Color(0.5, 0.55, 0.6)
	var sun := DirectionalLight3D.new()
	sun.rotation_degrees = Vector3(-50, -30, 0)
	viewport.add_child(sun)
	var camera := Camera3D.new()
	camera.fov = 50
	viewport.add_child(camera)
	var middle := bounds.get_center()
	var reach := bounds.size.length()
	camera.look_at_from_position(middle + Vector3(-0.15, 0.55, 0.75) * reach, middle + Vector3(0, -0.1, 0) * reach)
	camera.current = true
	var image: Image = await rendered_image(viewport)
	image.save_png(path)


# Puts `scene` into a new viewport of `size` pixels under the root, before a
# plain `background` colour, and returns the viewport, the bounds of the
# level's chunks in world space and the viewport's environment, for the
# caller to add its camera and lights to.
func show_scene(scene: Node3D, size: Vector2i, background: Color) -> Dictionary:
	var viewport := SubViewport.new()
	viewport.size = size
	viewport.render_target_update_mode = SubViewport.UPDATE_ALWAYS
	root.add_child(viewport)
	viewport.add_child(scene)
	var bounds := AABB()
	var first := true
	for node in chunks_of(scene).values():
		var box: AABB = node.global_transform * node.get_aabb()
		bounds = box if first else bounds.merge(box)
		first = false
	var environment := Environment.new()
	environment.background_mode = Environment.BG_COLOR
	environment.background_color = background
	var world := WorldEnvironment.new()
	world.environment = environment
	viewport.add_child(world)
	return {"viewport": viewport, "bounds": bounds, "environment": environment}


# What `viewport` shows once its frames have settled and the last is drawn.
func rendered_image(viewport: SubViewport) -> Image:
	for frame in 8:
		await process_frame
	await RenderingServer.frame_post_draw
	return viewport.get_texture().get_image()
