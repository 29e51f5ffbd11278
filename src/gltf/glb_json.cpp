#include "gltf/glb_json.hpp"

#include <cstddef>
#include <cstring>

#include "gltf/json_writer.hpp"

namespace vomesh {
namespace {

// glTF's codes for component types, buffer targets and sampler settings.
constexpr int BYTE = 5120;
constexpr int SHORT = 5122;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int FLOAT = 5126;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int TRIANGLES = 4;
constexpr int NEAREST = 9728;
constexpr int LINEAR = 9729;
constexpr int NEAREST_MIPMAP_LINEAR = 9986;
constexpr int LINEAR_MIPMAP_LINEAR = 9987;
constexpr int CLAMP_TO_EDGE = 33071;

constexpr const char* QUANTIZATION = "KHR_mesh_quantization";
constexpr const char* COMPRESSION = "EXT_meshopt_compression";

// Node 0, "terrain", holds the chunks' nodes; chunk c has node 1 + c, which
// draws mesh c.
constexpr std::size_t TERRAIN_NODE = 0;
std::size_t NodeOfChunk(std::size_t chunk) { return 1 + chunk; }

// "cells x 0-31, y 32-63": the chunk's cell columns and rows in the level's
// cell coordinates (row 0 is the last row of the picture, at the greatest z).
std::string ChunkName(const TCellChunk& chunk, const TLevel& level) {
  return "cells x " + std::to_string(chunk.cx_first) + "-" + std::to_string(chunk.cx_end - 1) + ", y " +
         std::to_string(CellRowOfPictureRow(level, chunk.gy_end - 1)) + "-" +
         std::to_string(CellRowOfPictureRow(level, chunk.gy_first));
}

void WriteAssetAndExtensions(TJsonWriter& json, const TGlbSettings& settings) {
  json.Key("asset");
  json.BeginObject();
  json.Member("version", "2.0");
  json.Member("generator", "vomesh " VOMESH_VERSION);
  json.EndObject();
  std::vector<std::string_view> extensions;
  if (settings.Quantized()) extensions.push_back(QUANTIZATION);
  if (settings.meshopt) extensions.push_back(COMPRESSION);
  if (extensions.empty()) return;
  json.StringsMember("extensionsUsed", extensions);
  json.StringsMember("extensionsRequired", extensions);
}

// The one scene: the terrain node, or nothing in a level without cells.
void WriteScenes(TJsonWriter& json, bool empty) {
  json.Member("scene", 0);
  json.Key("scenes");
  json.BeginArray();
  json.BeginObject();
  if (!empty) {
    json.Key("nodes");
    json.BeginArray();
    json.Unsigned(TERRAIN_NODE);
    json.EndArray();
  }
  json.EndObject();
  json.EndArray();
}

// The terrain node's extras: the level's size, the grid's spacing and the
// scale of the terrain files' 16-bit heights (y = offset + scale * value),
// so that a tool can line the GLB up with those files without them.
void WriteTerrainExtras(TJsonWriter& json, const TLevel& level) {
  json.Key("extras");
  json.BeginObject();
  json.Member("width_in_cells", level.width);
  json.Member("height_in_cells", level.height);
  json.Member("width_in_samples", std::uint64_t{level.width} * GRID_POINTS_PER_CELL);
  json.Member("height_in_samples", std::uint64_t{level.height} * GRID_POINTS_PER_CELL);
  json.DoubleMember("sample_spacing", GRID_STEP);
  json.DoubleMember("height_scale", HEIGHT_VALUE_SCALE);
  json.DoubleMember("height_offset", 0.0);
  json.EndObject();
}

// A chunk's extras: its first cell in the level's cell coordinates (the
// least column and row it holds), and the first sample of its grid in the
// terrain files (column, row from their first row, the level's last cell
// row).
void WriteChunkExtras(TJsonWriter& json, const TCellChunk& chunk, const TLevel& level) {
  const std::int64_t first_cell[2] = {chunk.cx_first, CellRowOfPictureRow(level, chunk.gy_end - 1)};
  const std::int64_t first_sample[2] = {chunk.cx_first * GRID_POINTS_PER_CELL, chunk.gy_first * GRID_POINTS_PER_CELL};
  json.Key("extras");
  json.BeginObject();
  json.SignedsMember("first_cell", first_cell, 2);
  json.SignedsMember("first_sample", first_sample, 2);
  json.EndObject();
}

// A chunk's node. Quantized, scale * q + translation gives back the OBJ's
// positions.
void WriteChunkNode(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan, std::size_t c, bool quantized) {
  json.BeginObject();
  json.Member("name", ChunkName(plan.chunks[c], mesh.Level()));
  json.Member("mesh", c);
  WriteChunkExtras(json, plan.chunks[c], mesh.Level());
  if (quantized) {
    const float scale[3] = {QUANTIZED_STEP, QUANTIZED_STEP, QUANTIZED_STEP};
    json.FloatsMember("scale", scale, 3);
    const TQuantizedOrigin origin = mesh.QuantizedOriginOf(plan.chunks[c]);
    if (origin.x != 0 || origin.z != 0) {
      const float translation[3] = {static_cast<float>(static_cast<double>(origin.x) * GRID_STEP), 0,
                                    static_cast<float>(static_cast<double>(origin.z) * GRID_STEP)};
      json.FloatsMember("translation", translation, 3);
    }
  }
  json.EndObject();
}

void WriteNodes(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan, bool quantized) {
  json.Key("nodes");
  json.BeginArray();
  json.BeginObject();
  json.Member("name", "terrain");
  json.Key("children");
  json.BeginArray();
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) json.Unsigned(NodeOfChunk(c));
  json.EndArray();
  WriteTerrainExtras(json, mesh.Level());
  json.EndObject();
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) WriteChunkNode(json, mesh, plan, c, quantized);
  json.EndArray();
}

void WritePrimitive(TJsonWriter& json, const TGlbMesh& plan, std::size_t k) {
  json.BeginObject();
  json.Key("attributes");
  json.BeginObject();
  json.Member("POSITION", Accessor(k, TAccessorOf::POSITION));
  json.Member("NORMAL", Accessor(k, TAccessorOf::NORMAL));
  json.Member("TEXCOORD_0", Accessor(k, TAccessorOf::TEXCOORD));
  json.EndObject();
  json.Member("indices", Accessor(k, TAccessorOf::INDICES));
  json.Member("material", plan.primitives[k].extent.page);
  json.Member("mode", TRIANGLES);
  json.EndObject();
}

// Mesh c holds the primitives of chunk c, which follow one another in the
// plan.
void WriteMeshes(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan) {
  json.Key("meshes");
  json.BeginArray();
  std::size_t k = 0;
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) {
    json.BeginObject();
    json.Member("name", ChunkName(plan.chunks[c], mesh.Level()));
    json.Key("primitives");
    json.BeginArray();
    for (; k < plan.primitives.size() && plan.primitives[k].chunk == c; ++k) WritePrimitive(json, plan, k);
    json.EndArray();
    json.EndObject();
  }
  json.EndArray();
}

// Material p shows texture p, which samples picture p.
void WriteMaterials(TJsonWriter& json, const std::vector<std::string>& page_names) {
  json.Key("materials");
  json.BeginArray();
  for (std::size_t p = 0; p < page_names.size(); ++p) {
    json.BeginObject();
    json.Member("name", page_names[p]);
    json.Key("pbrMetallicRoughness");
    json.BeginObject();
    json.Key("baseColorTexture");
    json.BeginObject();
    json.Member("index", p);
    json.EndObject();
    json.Member("metallicFactor", 0);
    json.Member("roughnessFactor", 1);
    json.EndObject();
    json.EndObject();
  }
  json.EndArray();
}

void WriteTextures(TJsonWriter& json, std::size_t page_count) {
  json.Key("textures");
  json.BeginArray();
  for (std::size_t p = 0; p < page_count; ++p) {
    json.BeginObject();
    json.Member("sampler", 0);
    json.Member("source", p);
    json.EndObject();
  }
  json.EndArray();
}

void WriteImages(TJsonWriter& json, const TGlbMesh& plan, const std::vector<std::string>& page_names) {
  json.Key("images");
  json.BeginArray();
  for (std::size_t p = 0; p < page_names.size(); ++p) {
    json.BeginObject();
    json.Member("name", page_names[p]);
    json.Member("bufferView", PictureView(plan, p));
    json.Member("mimeType", "image/png");
    json.EndObject();
  }
  json.EndArray();
}

void WriteSamplers(TJsonWriter& json, const TGlbSettings& settings) {
  const bool linear = settings.filter == TGlbSettings::TFilter::LINEAR;
  json.Key("samplers");
  json.BeginArray();
  json.BeginObject();
  json.Member("magFilter", linear ? LINEAR : NEAREST);
  json.Member("minFilter", linear ? LINEAR_MIPMAP_LINEAR : NEAREST_MIPMAP_LINEAR);
  json.Member("wrapS", CLAMP_TO_EDGE);
  json.Member("wrapT", CLAMP_TO_EDGE);
  json.EndObject();
  json.EndArray();
}

// Buffer 0 is the binary chunk; with --meshopt, buffer 1 is the fallback,
// which has no data in the file.
void WriteBuffers(TJsonWriter& json, const TFileLayout& layout, bool compressed) {
  json.Key("buffers");
  json.BeginArray();
  json.BeginObject();
  json.Member("byteLength", layout.binary.binary_bytes);
  json.EndObject();
  if (compressed) {
    json.BeginObject();
    json.Member("byteLength", layout.fallback.binary_bytes);
    json.Key("extensions");
    json.BeginObject();
    json.Key(COMPRESSION);
    json.BeginObject();
    json.Key("fallback");
    json.Bool(true);
    json.EndObject();
    json.EndObject();
    json.EndObject();
  }
  json.EndArray();
}

// A view of buffer 0 as stored: a mesh view with its stride and target, or
// a picture.
void WriteStoredView(TJsonWriter& json, const TGlbMesh& plan, const TFileLayout& layout, std::size_t v,
                     bool quantized) {
  json.BeginObject();
  json.Member("buffer", 0);
  json.Member("byteOffset", layout.binary.views[v].offset);
  json.Member("byteLength", layout.binary.views[v].bytes);
  if (v < MeshViewCount(plan)) {
    if (IsVertexView(v)) json.Member("byteStride", VertexStride(quantized));
    json.Member("target", IsVertexView(v) ? ARRAY_BUFFER : ELEMENT_ARRAY_BUFFER);
  }
  json.EndObject();
}

// A compressed mesh view: it lies in the fallback buffer, and its extension
// says where its compressed bytes are and how to decode them.
void WriteCompressedView(TJsonWriter& json, const TGlbMesh& plan, const TFileLayout& layout, std::size_t v) {
  const bool vertices = IsVertexView(v);
  const TPrimitiveExtent& extent = plan.primitives[PrimitiveOfView(v)].extent;
  json.BeginObject();
  json.Member("buffer", 1);
  json.Member("byteOffset", layout.fallback.views[v].offset);
  json.Member("byteLength", layout.fallback.views[v].bytes);
  if (vertices) json.Member("byteStride", VertexStride(true));
  json.Member("target", vertices ? ARRAY_BUFFER : ELEMENT_ARRAY_BUFFER);
  json.Key("extensions");
  json.BeginObject();
  json.Key(COMPRESSION);
  json.BeginObject();
  json.Member("buffer", 0);
  json.Member("byteOffset", layout.binary.views[v].offset);
  json.Member("byteLength", layout.binary.views[v].bytes);
  json.Member("byteStride", vertices ? VertexStride(true) : sizeof(std::uint16_t));
  json.Member("count", vertices ? extent.vertex_count : extent.index_count);
  json.Member("mode", vertices ? "ATTRIBUTES" : "TRIANGLES");
  json.EndObject();
  json.EndObject();
  json.EndObject();
}

void WriteBufferViews(TJsonWriter& json, const TGlbMesh& plan, const TFileLayout& layout,
                      const TGlbSettings& settings) {
  json.Key("bufferViews");
  json.BeginArray();
  for (std::size_t v = 0; v < layout.binary.views.size(); ++v) {
    if (settings.meshopt && v < MeshViewCount(plan)) {
      WriteCompressedView(json, plan, layout, v);
    } else {
      WriteStoredView(json, plan, layout, v, settings.Quantized());
    }
  }
  json.EndArray();
}

// The bounds of a primitive's positions, as the accessor states them: the
// OBJ's floats, or the quantized integers.
void WritePositionBounds(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan, std::size_t k,
                         bool quantized) {
  const TPrimitiveExtent& extent = plan.primitives[k].extent;
  if (quantized) {
    const TQuantizedOrigin origin = mesh.QuantizedOriginOf(plan.chunks[plan.primitives[k].chunk]);
    const std::int64_t min[3] = {mesh.QuantizedX(extent.column_min, origin), QuantizedY(extent.byte_max),
                                 mesh.QuantizedZ(extent.row_min, origin)};
    const std::int64_t max[3] = {mesh.QuantizedX(extent.column_max, origin), QuantizedY(extent.byte_min),
                                 mesh.QuantizedZ(extent.row_max, origin)};
    json.SignedsMember("min", min, 3);
    json.SignedsMember("max", max, 3);
  } else {
    const float min[3] = {mesh.X(extent.column_min), mesh.Y(extent.byte_max), mesh.Z(extent.row_min)};
    const float max[3] = {mesh.X(extent.column_max), mesh.Y(extent.byte_min), mesh.Z(extent.row_max)};
    json.FloatsMember("min", min, 3);
    json.FloatsMember("max", max, 3);
  }
}

// Opens the accessor of one attribute of a view, with every member up to
// its count and type; the caller adds any bounds and closes it. Offset 0 is
// left unstated.
void WriteAccessorHead(TJsonWriter& json, std::size_t view, std::size_t byte_offset, int type, bool normalized,
                       std::uint64_t count, const char* shape) {
  json.BeginObject();
  json.Member("bufferView", view);
  if (byte_offset != 0) json.Member("byteOffset", byte_offset);
  json.Member("componentType", type);
  if (normalized) {
    json.Key("normalized");
    json.Bool(true);
  }
  json.Member("count", count);
  json.Member("type", shape);
}

// Primitive k's four accessors, in TAccessorOf's order. Quantized: x, y, z
// as 16-bit integers, the normal as normalized bytes, the texture
// coordinates as normalized 16-bit fractions.
void WritePrimitiveAccessors(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan, std::size_t k,
                             bool quantized) {
  const TPrimitiveExtent& extent = plan.primitives[k].extent;
  const std::size_t view = VertexView(k);
  WriteAccessorHead(json, view, 0, quantized ? SHORT : FLOAT, false, extent.vertex_count, "VEC3");
  WritePositionBounds(json, mesh, plan, k, quantized);
  json.EndObject();
  WriteAccessorHead(json, view, quantized ? offsetof(TGlbQuantizedVertex, normal) : offsetof(TGlbVertex, normal),
                    quantized ? BYTE : FLOAT, quantized, extent.vertex_count, "VEC3");
  json.EndObject();
  WriteAccessorHead(json, view, quantized ? offsetof(TGlbQuantizedVertex, uv) : offsetof(TGlbVertex, uv),
                    quantized ? UNSIGNED_SHORT : FLOAT, quantized, extent.vertex_count, "VEC2");
  json.EndObject();
  WriteAccessorHead(json, IndexView(k), 0, UNSIGNED_SHORT, false, extent.index_count, "SCALAR");
  json.EndObject();
}

void WriteAccessors(TJsonWriter& json, const TCellMesh& mesh, const TGlbMesh& plan, bool quantized) {
  json.Key("accessors");
  json.BeginArray();
  for (std::size_t k = 0; k < plan.primitives.size(); ++k) WritePrimitiveAccessors(json, mesh, plan, k, quantized);
  json.EndArray();
}

}  // namespace

std::string PageName(std::size_t page, const TEncodedPng& picture) {
  // Tools that keep imported materials as files named after them (one
  // folder for many imported files) would otherwise give every level's
  // page 1 the first level's picture; pages that share a name share their
  // picture too. A 64-bit hash in the manner of FNV-1a, over eight bytes at
  // a time.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  const std::uint8_t* bytes = picture.bytes.data();
  std::uint64_t i = 0;
  for (; i + 8 <= picture.size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0x100000001B3ull;
  }
  for (; i < picture.size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  char digest[17];
  for (int d = 15; d >= 0; --d, hash >>= 4) digest[d] = "0123456789abcdef"[hash & 15];
  digest[16] = '\0';
  return "atlas page " + std::to_string(page + 1) + " " + digest;
}

std::string BuildGlbJson(const TCellMesh& mesh, const TGlbMesh& plan, const TFileLayout& layout,
                         const std::vector<std::string>& page_names, const TGlbSettings& settings) {
  TJsonWriter json;
  json.BeginObject();
  WriteAssetAndExtensions(json, settings);
  const bool empty = plan.primitives.empty();
  WriteScenes(json, empty);
  if (!empty) {
    WriteNodes(json, mesh, plan, settings.Quantized());
    WriteMeshes(json, mesh, plan);
    WriteMaterials(json, page_names);
    WriteTextures(json, page_names.size());
    WriteImages(json, plan, page_names);
    WriteSamplers(json, settings);
    WriteBuffers(json, layout, settings.meshopt);
    WriteBufferViews(json, plan, layout, settings);
    WriteAccessors(json, mesh, plan, settings.Quantized());
  }
  json.EndObject();
  const std::string& text = json.Text();
  return text + std::string(PadTo4(text.size()) - text.size(), ' ');
}

}  // namespace vomesh
