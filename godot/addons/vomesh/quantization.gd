@tool
# Declares the glTF extension KHR_mesh_quantization supported: Godot's
# accessor reader already turns 8- and 16-bit positions, normals and
# texture coordinates into floats, and refuses a file that requires the
# extension only because no one declares it.
extends GLTFDocumentExtension


func _get_supported_extensions() -> PackedStringArray:
	return ["KHR_mesh_quantization"]
