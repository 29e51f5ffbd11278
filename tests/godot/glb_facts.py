# Writes what a vomesh GLB holds, as the Godot checks compare it: the chunk
# nodes, the vertex and triangle count of each, the sampler's filter, and
# each atlas page as a PNG file of its own.
#
#   python3 glb_facts.py <level.glb> <out folder>
import json
import os
import re
import struct
import sys

glb_path, out = sys.argv[1:]
with open(glb_path, "rb") as file:
    data = file.read()
json_length = struct.unpack_from("<I", data, 12)[0]
document = json.loads(data[20:20 + json_length])
binary = data[20 + json_length + 8:]

chunks = {}
for node in document["nodes"]:
    if "mesh" not in node:
        continue
    vertices = triangles = 0
    for primitive in document["meshes"][node["mesh"]]["primitives"]:
        vertices += document["accessors"][primitive["attributes"]["POSITION"]]["count"]
        triangles += document["accessors"][primitive["indices"]]["count"] // 3
    chunks[node["name"]] = {"vertices": vertices, "triangles": triangles}

# Each material's page, by the material's name as the add-on gives it in
# Godot: the GLB's without the page's content hash ("atlas page 1").
pages = {}
os.makedirs(out, exist_ok=True)
for index, material in enumerate(document["materials"]):
    texture = document["textures"][material["pbrMetallicRoughness"]["baseColorTexture"]["index"]]
    view = document["bufferViews"][document["images"][texture["source"]]["bufferView"]]
    name = "page-%d.png" % index
    start = view.get("byteOffset", 0)
    with open(os.path.join(out, name), "wb") as file:
        file.write(binary[start:start + view["byteLength"]])
    pages[re.sub(r" [0-9a-f]{16}$", "", material["name"])] = name

filters = {9728: "nearest", 9729: "linear", 9984: "nearest", 9985: "linear", 9986: "nearest", 9987: "linear"}
facts = {
    "nodes": len(document["nodes"]),
    "chunks": chunks,
    "pages": pages,
    "filter": filters[document["samplers"][0]["magFilter"]],
}
with open(os.path.join(out, "facts.json"), "w") as file:
    json.dump(facts, file, indent=1)
