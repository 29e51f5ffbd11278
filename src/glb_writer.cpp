#include "glb_writer.hpp"

#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "glb_compressed_views.hpp"
#include "glb_mesh_data.hpp"
#include "services/fatal_error.hpp"
#include "services/number_format.hpp"
#include "services/buffered_output.hpp"

namespace vomesh {
namespace {

// The GLB's numbers are little-endian, as the records are laid out in
// memory here.
static_assert(std::endian::native == std::endian::little);

constexpr std::uint32_t GLB_MAGIC = 0x46546C67;  // "glTF"
constexpr std::uint32_t GLB_VERSION = 2;
constexpr std::uint32_t CHUNK_JSON = 0x4E4F534A;  // "JSON"
constexpr std::uint32_t CHUNK_BIN = 0x004E4942;   // "BIN\0"
constexpr std::uint64_t HEADER_BYTES = 12;
constexpr std::uint64_t CHUNK_HEADER_BYTES = 8;

// glTF's codes for component types, buffer targets and sampler settings.
constexpr int BYTE = 5120;
constexpr int SHORT = 5122;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int FLOAT = 5126;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int NEAREST = 9728;
constexpr int LINEAR = 9729;
constexpr int NEAREST_MIPMAP_LINEAR = 9986;
constexpr int LINEAR_MIPMAP_LINEAR = 9987;
constexpr int CLAMP_TO_EDGE = 33071;

std::uint64_t PadTo4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Where one buffer view lies in the binary chunk.
struct TViewPlace {
  std::uint64_t offset = 0, bytes = 0;
};

// Every buffer view in the order of the binary chunk: per primitive its
// vertices (view 2k) and its corners (2k + 1), then the pages' pictures.
struct TLayout {
  std::vector<TViewPlace> views;
  std::uint64_t binary_bytes = 0;  // the binary chunk's data, padded
};

// With --meshopt the binary chunk holds the mesh views compressed; where
// the views would lie uncompressed is the layout of a second buffer, the
// fallback, which has no data in the file.
struct TFileLayout {
  TLayout binary;
  TLayout fallback;  // the mesh views only; empty unless compressed
};

// "atlas page <n> <digest of its picture>". Tools that keep imported
// materials as files named after them (one folder for many imported files)
// would otherwise give every level's page 1 the first level's picture;
// pages that share a name share their picture too.
std::string PageName(std::size_t page, const TEncodedPng& picture) {
  // A 64-bit hash in the manner of FNV-1a, over eight bytes at a time.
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

// "cells x 0-31, y 32-63": the chunk's cell columns and rows in the level's
// cell coordinates (row 0 is the last row of the picture, at the greatest z).
std::string ChunkName(const TCellChunk& chunk, const TLevel& level) {
  return "cells x " + std::to_string(chunk.cx_first) + "-" + std::to_string(chunk.cx_end - 1) + ", y " +
         std::to_string(CellRowOfPictureRow(level, chunk.gy_end - 1)) + "-" +
         std::to_string(CellRowOfPictureRow(level, chunk.gy_first));
}

// The lengths of the views of the mesh as they are filled (vertices, then
// corners, per primitive) and of the pictures.
std::vector<std::uint64_t> ViewLengths(const TGlbMesh& plan, bool quantized, const std::vector<TEncodedPng>& pictures) {
  std::vector<std::uint64_t> lengths;
  for (const TGlbPrimitive& primitive : plan.primitives) {
    lengths.push_back(VertexViewBytes(primitive, quantized));
    lengths.push_back(IndexViewBytes(primitive));
  }
  for (const TEncodedPng& picture : pictures) lengths.push_back(picture.size);
  return lengths;
}

// Places views of the given lengths one after the other, each at a multiple
// of four bytes. The lengths need not be the filled ones: a view stored in
// another form (compressed) gives the length of that form.
TLayout PlanLayout(const std::vector<std::uint64_t>& view_lengths) {
  TLayout layout;
  std::uint64_t at = 0;
  for (std::uint64_t bytes : view_lengths) {
    layout.views.push_back({at, bytes});
    at = PadTo4(at + bytes);
  }
  layout.binary_bytes = at;
  return layout;
}

// The JSON chunk's text, built piece by piece. Every name in it is the
// program's own, so nothing needs escaping.
class TJson {
 public:
  TJson& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  // Counts, offsets, indices and codes: never negative.
  template <std::integral TInteger>
  TJson& operator<<(TInteger value) {
    char digits[UINT_TEXT_MAX];
    text_.append(digits, AppendUnsigned(digits, static_cast<std::uint64_t>(value)));
    return *this;
  }
  // The shortest decimal text that reads back as the same float, so that a
  // reader's bounds match the data exactly.
  TJson& operator<<(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    text_.append(text, result.ptr);
    return *this;
  }
  // Also whole numbers that may be negative, such as quantized bounds.
  TJson& Signed(std::int64_t value) {
    if (value < 0) text_ += '-';
    return *this << static_cast<std::uint64_t>(value < 0 ? -value : value);
  }
  TJson& Floats(const float* values, int n) {
    *this << "[";
    for (int i = 0; i < n; ++i) *this << (i == 0 ? "" : ",") << values[i];
    return *this << "]";
  }
  TJson& Integers(const std::int64_t* values, int n) {
    *this << "[";
    for (int i = 0; i < n; ++i) (*this << (i == 0 ? "" : ",")).Signed(values[i]);
    return *this << "]";
  }
  // The text padded with spaces to a multiple of four bytes.
  std::string Padded() const { return text_ + std::string(PadTo4(text_.size()) - text_.size(), ' '); }

 private:
  std::string text_;
};

// The bounds of a primitive's positions, as the accessor states them: the
// OBJ's floats, or the quantized integers.
void PutPositionBounds(TJson& json, const TCellMesh& mesh, const TPrimitiveExtent& extent, bool quantized,
                       const TQuantizedOrigin& origin) {
  if (quantized) {
    const std::int64_t min[3] = {mesh.QuantizedX(extent.column_min, origin), QuantizedY(extent.byte_max),
                                 mesh.QuantizedZ(extent.row_min, origin)};
    const std::int64_t max[3] = {mesh.QuantizedX(extent.column_max, origin), QuantizedY(extent.byte_min),
                                 mesh.QuantizedZ(extent.row_max, origin)};
    json << R"(,"min":)";
    json.Integers(min, 3) << R"(,"max":)";
    json.Integers(max, 3);
  } else {
    const float min[3] = {mesh.X(extent.column_min), mesh.Y(extent.byte_max), mesh.Z(extent.row_min)};
    const float max[3] = {mesh.X(extent.column_max), mesh.Y(extent.byte_min), mesh.Z(extent.row_max)};
    json << R"(,"min":)";
    json.Floats(min, 3) << R"(,"max":)";
    json.Floats(max, 3);
  }
}

// The bufferView of mesh view v (2k: primitive k's vertices, 2k + 1: its
// corners) when compressed: it lies in the fallback buffer (1), and its
// extension says where its compressed bytes are and how to decode them.
void PutCompressedView(TJson& json, const TGlbMesh& plan, const TFileLayout& layout, std::size_t v) {
  const bool vertices = v % 2 == 0;
  const TPrimitiveExtent& extent = plan.primitives[v / 2].extent;
  json << R"({"buffer":1,"byteOffset":)" << layout.fallback.views[v].offset << R"(,"byteLength":)"
       << layout.fallback.views[v].bytes;
  if (vertices) json << R"(,"byteStride":)" << VertexStride(true);
  json << R"(,"target":)" << (vertices ? ARRAY_BUFFER : ELEMENT_ARRAY_BUFFER)
       << R"(,"extensions":{"EXT_meshopt_compression":{"buffer":0,"byteOffset":)" << layout.binary.views[v].offset
       << R"(,"byteLength":)" << layout.binary.views[v].bytes << R"(,"byteStride":)"
       << (vertices ? VertexStride(true) : sizeof(std::uint16_t)) << R"(,"count":)"
       << (vertices ? extent.vertex_count : extent.index_count) << R"(,"mode":")"
       << (vertices ? "ATTRIBUTES" : "TRIANGLES") << R"("}}})";
}

std::string BuildJson(const TCellMesh& mesh, const TGlbMesh& plan, const TFileLayout& file_layout,
                      const std::vector<std::string>& page_names, const TGlbSettings& settings) {
  const bool compressed = settings.meshopt;
  const bool quantized = settings.quantize || compressed;
  const TLayout& layout = file_layout.binary;
  const std::size_t page_count = page_names.size();
  const std::size_t primitive_count = plan.primitives.size();
  TJson json;
  json << R"({"asset":{"version":"2.0","generator":"vomesh )" << VOMESH_VERSION << R"("},)";
  if (compressed) {
    json << R"("extensionsUsed":["KHR_mesh_quantization","EXT_meshopt_compression"],)"
         << R"("extensionsRequired":["KHR_mesh_quantization","EXT_meshopt_compression"],)";
  } else if (quantized) {
    json << R"("extensionsUsed":["KHR_mesh_quantization"],"extensionsRequired":["KHR_mesh_quantization"],)";
  }
  json << R"("scene":0,)";
  if (primitive_count == 0) return (json << R"("scenes":[{}]})").Padded();

  // Node 0, "terrain", holds the chunks' nodes 1 .. n; chunk c's node
  // 1 + c draws mesh c.
  json << R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"terrain","children":[)";
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) json << (c == 0 ? "" : ",") << c + 1;
  json << "]}";
  for (std::size_t c = 0; c < plan.chunks.size(); ++c) {
    json << R"(,{"name":")" << ChunkName(plan.chunks[c], mesh.Level()) << R"(","mesh":)" << c;
    if (quantized) {
      // scale * q + translation gives back the OBJ's positions.
      const TQuantizedOrigin origin = mesh.QuantizedOriginOf(plan.chunks[c]);
      json << R"(,"scale":[)" << QUANTIZED_STEP << "," << QUANTIZED_STEP << "," << QUANTIZED_STEP << "]";
      if (origin.x != 0 || origin.z != 0) {
        const float translation[3] = {static_cast<float>(static_cast<double>(origin.x) * GRID_STEP), 0,
                                      static_cast<float>(static_cast<double>(origin.z) * GRID_STEP)};
        json << R"(,"translation":)";
        json.Floats(translation, 3);
      }
    }
    json << "}";
  }
  json << "],";

  // Primitive k: accessors 4k .. 4k + 3 (position, normal, texture
  // coordinates, indices), buffer views 2k (vertices) and 2k + 1 (indices);
  // after all of them the view of each page's picture.
  json << R"("meshes":[)";
  for (std::size_t k = 0; k < primitive_count; ++k) {
    const TGlbPrimitive& primitive = plan.primitives[k];
    const bool first_of_chunk = k == 0 || plan.primitives[k - 1].chunk != primitive.chunk;
    if (first_of_chunk) {
      json << (k == 0 ? "" : "]},") << R"({"name":")" << ChunkName(plan.chunks[primitive.chunk], mesh.Level())
           << R"(","primitives":[)";
    } else {
      json << ",";
    }
    const std::uint64_t a = 4 * k;
    json << R"({"attributes":{"POSITION":)" << a << R"(,"NORMAL":)" << a + 1 << R"(,"TEXCOORD_0":)" << a + 2
         << R"(},"indices":)" << a + 3 << R"(,"material":)" << primitive.extent.page << R"(,"mode":4})";
  }
  json << "]}],";

  json << R"("materials":[)";
  for (std::size_t p = 0; p < page_count; ++p) {
    json << (p == 0 ? "" : ",") << R"({"name":")" << page_names[p]
         << R"(","pbrMetallicRoughness":{"baseColorTexture":{"index":)" << p
         << R"(},"metallicFactor":0,"roughnessFactor":1}})";
  }
  json << R"(],"textures":[)";
  for (std::size_t p = 0; p < page_count; ++p) json << (p == 0 ? "" : ",") << R"({"sampler":0,"source":)" << p << "}";
  json << R"(],"images":[)";
  for (std::size_t p = 0; p < page_count; ++p)
    json << (p == 0 ? "" : ",") << R"({"name":")" << page_names[p] << R"(","bufferView":)" << 2 * primitive_count + p
         << R"(,"mimeType":"image/png"})";
  const bool linear = settings.filter == TGlbSettings::TFilter::LINEAR;
  json << R"(],"samplers":[{"magFilter":)" << (linear ? LINEAR : NEAREST) << R"(,"minFilter":)"
       << (linear ? LINEAR_MIPMAP_LINEAR : NEAREST_MIPMAP_LINEAR)
       << R"(,"wrapS":)" << CLAMP_TO_EDGE << R"(,"wrapT":)" << CLAMP_TO_EDGE << "}],";

  json << R"("buffers":[{"byteLength":)" << layout.binary_bytes << "}";
  if (compressed) {
    json << R"(,{"byteLength":)" << file_layout.fallback.binary_bytes
         << R"(,"extensions":{"EXT_meshopt_compression":{"fallback":true}}})";
  }
  json << "],";
  json << R"("bufferViews":[)";
  for (std::size_t v = 0; v < layout.views.size(); ++v) {
    if (compressed && v < 2 * primitive_count) {
      json << (v == 0 ? "" : ",");
      PutCompressedView(json, plan, file_layout, v);
      continue;
    }
    json << (v == 0 ? "" : ",") << R"({"buffer":0,"byteOffset":)" << layout.views[v].offset << R"(,"byteLength":)"
         << layout.views[v].bytes;
    if (v < 2 * primitive_count) {
      if (v % 2 == 0) json << R"(,"byteStride":)" << VertexStride(quantized);
      json << R"(,"target":)" << (v % 2 == 0 ? ARRAY_BUFFER : ELEMENT_ARRAY_BUFFER);
    }
    json << "}";
  }
  json << "],";

  // Quantized: x, y, z as 16-bit integers, the normal as normalized bytes,
  // the texture coordinates as normalized 16-bit fractions.
  const int position_type = quantized ? SHORT : FLOAT;
  const int normal_type = quantized ? BYTE : FLOAT;
  const int uv_type = quantized ? UNSIGNED_SHORT : FLOAT;
  const char* const normalized = quantized ? R"(,"normalized":true)" : "";
  const std::size_t normal_offset = quantized ? offsetof(TGlbQuantizedVertex, normal) : offsetof(TGlbVertex, normal);
  const std::size_t uv_offset = quantized ? offsetof(TGlbQuantizedVertex, uv) : offsetof(TGlbVertex, uv);
  json << R"("accessors":[)";
  for (std::size_t k = 0; k < primitive_count; ++k) {
    const TPrimitiveExtent& extent = plan.primitives[k].extent;
    const std::uint64_t view = 2 * k;
    const std::uint64_t count = extent.vertex_count;
    json << (k == 0 ? "" : ",") << R"({"bufferView":)" << view << R"(,"componentType":)" << position_type
         << R"(,"count":)" << count << R"(,"type":"VEC3")";
    PutPositionBounds(json, mesh, extent, quantized, mesh.QuantizedOriginOf(plan.chunks[plan.primitives[k].chunk]));
    json << "}";
    json << R"(,{"bufferView":)" << view << R"(,"byteOffset":)" << normal_offset << R"(,"componentType":)"
         << normal_type << normalized << R"(,"count":)" << count << R"(,"type":"VEC3"})";
    json << R"(,{"bufferView":)" << view << R"(,"byteOffset":)" << uv_offset << R"(,"componentType":)" << uv_type
         << normalized << R"(,"count":)" << count << R"(,"type":"VEC2"})";
    json << R"(,{"bufferView":)" << view + 1 << R"(,"componentType":)" << UNSIGNED_SHORT << R"(,"count":)"
         << extent.index_count << R"(,"type":"SCALAR"})";
  }
  json << "]}";
  return json.Padded();
}

void WriteUInt32s(TBufferedOutput& out, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t value : values) out.WriteStr(std::string_view(reinterpret_cast<const char*>(&value), 4));
}

// The zeros that pad `length` bytes of data to the multiple of four at
// which the layout starts the next view.
void WritePadding(TBufferedOutput& out, std::uint64_t length) {
  out.WriteStr(std::string_view("\0\0\0", PadTo4(length) - length));
}

}  // namespace

std::vector<TEncodedPng> EncodeAtlasPages(const TTextureAtlas& atlas) {
  std::vector<TEncodedPng> pictures;
  for (std::uint32_t p = 0; p < atlas.PageCount(); ++p) {
    const TAtlasPage& page = atlas.Page(p);
    pictures.push_back(EncodePng(page.width, page.height, [&atlas, p](std::uint32_t row, std::uint8_t* rgb) {
      atlas.PaintRow(p, row, rgb);
    }));
  }
  return pictures;
}

void WriteGlbFile(const std::string& fname, TCellMesh& mesh, const std::vector<TEncodedPng>& pictures,
                  const TGlbSettings& settings) {
  const bool compressed = settings.meshopt;
  const bool quantized = settings.quantize || compressed;
  const TGlbMesh plan = PlanGlbMesh(mesh);
  std::vector<std::uint64_t> lengths = ViewLengths(plan, quantized, pictures);
  TFileLayout file_layout;
  TCompressedMesh packed;
  if (compressed) {
    const std::size_t mesh_views = 2 * plan.primitives.size();
    file_layout.fallback = PlanLayout(std::vector<std::uint64_t>(lengths.begin(), lengths.begin() + mesh_views));
    packed = CompressMeshViews(mesh, plan);
    for (std::size_t v = 0; v < mesh_views; ++v) lengths[v] = packed.views[v].bytes;
  }
  file_layout.binary = PlanLayout(lengths);
  const TLayout& layout = file_layout.binary;
  std::vector<std::string> page_names;
  for (std::size_t p = 0; p < pictures.size(); ++p) page_names.push_back(PageName(p, pictures[p]));
  const std::string json = BuildJson(mesh, plan, file_layout, page_names, settings);
  const bool has_binary = layout.binary_bytes > 0;
  const std::uint64_t total = HEADER_BYTES + CHUNK_HEADER_BYTES + json.size() +
                              (has_binary ? CHUNK_HEADER_BYTES + layout.binary_bytes : 0);
  if (total > UINT32_MAX) {
    RaiseRangeError("the glTF binary of a " + std::to_string(mesh.Width()) + " x " + std::to_string(mesh.Height()) +
                    " level would take " + std::to_string(total) + " bytes; a GLB file holds at most 4 GiB");
  }

  TBufferedOutput out(fname);
  out.Create();
  WriteUInt32s(out, {GLB_MAGIC, GLB_VERSION, static_cast<std::uint32_t>(total)});
  WriteUInt32s(out, {static_cast<std::uint32_t>(json.size()), CHUNK_JSON});
  out.WriteStr(json);
  if (has_binary) {
    WriteUInt32s(out, {static_cast<std::uint32_t>(layout.binary_bytes), CHUNK_BIN});
    for (std::size_t v = 0; compressed && v < packed.views.size(); ++v) {
      out.WriteStr(std::string_view(reinterpret_cast<const char*>(packed.store.data()) + packed.views[v].offset,
                                    packed.views[v].bytes));
      WritePadding(out, packed.views[v].bytes);
    }
    for (std::size_t k = 0; !compressed && k < plan.primitives.size(); ++k) {
      StreamVertexView(out, mesh, plan, k, quantized);
      WritePadding(out, layout.views[2 * k].bytes);
      StreamIndexView(out, mesh, plan, k);
      WritePadding(out, layout.views[2 * k + 1].bytes);
    }
    for (const TEncodedPng& picture : pictures) {
      out.WriteStr(std::string_view(reinterpret_cast<const char*>(picture.bytes.data()), picture.size));
      WritePadding(out, picture.size);
    }
  }
  out.Close();
}

}  // namespace vomesh
