#include "glb_writer.hpp"

#include <bit>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "services/fatal_error.hpp"
#include "services/number_format.hpp"
#include "services/text_stream.hpp"

#ifndef VOMESH_VERSION
#error "the build defines VOMESH_VERSION"
#endif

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
constexpr int FLOAT = 5126;
constexpr int UNSIGNED_SHORT = 5123;
constexpr int UNSIGNED_INT = 5125;
constexpr int ARRAY_BUFFER = 34962;
constexpr int ELEMENT_ARRAY_BUFFER = 34963;
constexpr int NEAREST = 9728;
constexpr int LINEAR = 9729;
constexpr int NEAREST_MIPMAP_LINEAR = 9986;
constexpr int LINEAR_MIPMAP_LINEAR = 9987;
constexpr int CLAMP_TO_EDGE = 33071;

std::uint64_t PadTo4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Where each page's data lies in the binary chunk.
struct TPageLayout {
  TPageGeometry geometry;
  bool wide_indices = false;  // 32-bit indices: 16-bit ones cannot number its vertices
  std::uint64_t vertex_offset = 0, vertex_bytes = 0;
  std::uint64_t index_offset = 0, index_bytes = 0;
  std::uint64_t image_offset = 0, image_bytes = 0;
  std::string name;  // of the page's material and picture
};

struct TLayout {
  std::vector<TPageLayout> pages;
  std::uint64_t binary_bytes = 0;  // the binary chunk's data, padded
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

TLayout PlanLayout(const TCellMesh& mesh, const std::vector<TEncodedPng>& pictures) {
  TLayout layout;
  const std::vector<TPageGeometry> geometry = mesh.MeasurePages();
  layout.pages.resize(geometry.size());
  std::uint64_t at = 0;
  for (std::size_t p = 0; p < geometry.size(); ++p) {
    TPageLayout& page = layout.pages[p];
    page.geometry = geometry[p];
    // Index 65535 would be read as a primitive restart: 16 bits number at
    // most 65,535 vertices.
    page.wide_indices = geometry[p].vertex_count > 0xFFFF;
    page.vertex_offset = at;
    page.vertex_bytes = geometry[p].vertex_count * sizeof(TGlbVertex);
    at = PadTo4(at + page.vertex_bytes);
    page.index_offset = at;
    page.index_bytes = geometry[p].index_count * (page.wide_indices ? 4 : 2);
    at = PadTo4(at + page.index_bytes);
  }
  for (std::size_t p = 0; p < geometry.size(); ++p) {
    layout.pages[p].image_offset = at;
    layout.pages[p].image_bytes = pictures[p].size;
    layout.pages[p].name = PageName(p, pictures[p]);
    at = PadTo4(at + pictures[p].size);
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
  // The shortest decimal text that reads back as the same Single, so that a
  // reader's bounds match the data exactly.
  TJson& operator<<(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    text_.append(text, result.ptr);
    return *this;
  }
  TJson& Floats(const float* values, int n) {
    *this << "[";
    for (int i = 0; i < n; ++i) *this << (i == 0 ? "" : ",") << values[i];
    return *this << "]";
  }
  // The text padded with spaces to a multiple of four bytes.
  std::string Padded() const { return text_ + std::string(PadTo4(text_.size()) - text_.size(), ' '); }

 private:
  std::string text_;
};

std::string BuildJson(const TLayout& layout, const TGlbSettings& settings) {
  const std::uint32_t page_count = static_cast<std::uint32_t>(layout.pages.size());
  TJson json;
  json << R"({"asset":{"version":"2.0","generator":"vomesh )" << VOMESH_VERSION << R"("},"scene":0,)";
  if (page_count == 0) return (json << R"("scenes":[{}]})").Padded();

  json << R"("scenes":[{"nodes":[0]}],"nodes":[{"name":"terrain","mesh":0}],)";
  // Per page: accessors 4p .. 4p + 3 (position, normal, texture coordinates,
  // indices), buffer views 2p (vertices) and 2p + 1 (indices), and after all
  // of them the view of each page's picture.
  json << R"("meshes":[{"name":"terrain","primitives":[)";
  for (std::uint32_t p = 0; p < page_count; ++p) {
    const std::uint64_t a = 4 * p;
    json << (p == 0 ? "" : ",") << R"({"attributes":{"POSITION":)" << a << R"(,"NORMAL":)" << a + 1
         << R"(,"TEXCOORD_0":)" << a + 2 << R"(},"indices":)" << a + 3 << R"(,"material":)" << p << R"(,"mode":4})";
  }
  json << "]}],";

  json << R"("materials":[)";
  for (std::uint32_t p = 0; p < page_count; ++p) {
    json << (p == 0 ? "" : ",") << R"({"name":")" << layout.pages[p].name
         << R"(","pbrMetallicRoughness":{"baseColorTexture":{"index":)" << p
         << R"(},"metallicFactor":0,"roughnessFactor":1}})";
  }
  json << R"(],"textures":[)";
  for (std::uint32_t p = 0; p < page_count; ++p)
    json << (p == 0 ? "" : ",") << R"({"sampler":0,"source":)" << p << "}";
  json << R"(],"images":[)";
  for (std::uint32_t p = 0; p < page_count; ++p)
    json << (p == 0 ? "" : ",") << R"({"name":")" << layout.pages[p].name << R"(","bufferView":)"
         << 2 * page_count + p << R"(,"mimeType":"image/png"})";
  const bool linear = settings.filter == TGlbSettings::TFilter::LINEAR;
  json << R"(],"samplers":[{"magFilter":)" << (linear ? LINEAR : NEAREST) << R"(,"minFilter":)"
       << (linear ? LINEAR_MIPMAP_LINEAR : NEAREST_MIPMAP_LINEAR)
       << R"(,"wrapS":)" << CLAMP_TO_EDGE << R"(,"wrapT":)" << CLAMP_TO_EDGE << "}],";

  json << R"("buffers":[{"byteLength":)" << layout.binary_bytes << "}],";
  json << R"("bufferViews":[)";
  for (std::uint32_t p = 0; p < page_count; ++p) {
    const TPageLayout& page = layout.pages[p];
    json << (p == 0 ? "" : ",") << R"({"buffer":0,"byteOffset":)" << page.vertex_offset << R"(,"byteLength":)"
         << page.vertex_bytes << R"(,"byteStride":)" << sizeof(TGlbVertex) << R"(,"target":)" << ARRAY_BUFFER
         << R"(},{"buffer":0,"byteOffset":)" << page.index_offset << R"(,"byteLength":)" << page.index_bytes
         << R"(,"target":)" << ELEMENT_ARRAY_BUFFER << "}";
  }
  for (const TPageLayout& page : layout.pages)
    json << R"(,{"buffer":0,"byteOffset":)" << page.image_offset << R"(,"byteLength":)" << page.image_bytes << "}";
  json << "],";

  json << R"("accessors":[)";
  for (std::uint32_t p = 0; p < page_count; ++p) {
    const TPageLayout& page = layout.pages[p];
    const std::uint64_t view = 2 * p;
    const std::uint64_t count = page.geometry.vertex_count;
    json << (p == 0 ? "" : ",") << R"({"bufferView":)" << view << R"(,"byteOffset":)"
         << offsetof(TGlbVertex, position) << R"(,"componentType":)" << FLOAT << R"(,"count":)" << count
         << R"(,"type":"VEC3","min":)";
    json.Floats(page.geometry.min, 3) << R"(,"max":)";
    json.Floats(page.geometry.max, 3) << "}";
    json << R"(,{"bufferView":)" << view << R"(,"byteOffset":)" << offsetof(TGlbVertex, normal)
         << R"(,"componentType":)" << FLOAT << R"(,"count":)" << count << R"(,"type":"VEC3"})";
    json << R"(,{"bufferView":)" << view << R"(,"byteOffset":)" << offsetof(TGlbVertex, uv) << R"(,"componentType":)"
         << FLOAT << R"(,"count":)" << count << R"(,"type":"VEC2"})";
    json << R"(,{"bufferView":)" << view + 1 << R"(,"componentType":)"
         << (page.wide_indices ? UNSIGNED_INT : UNSIGNED_SHORT) << R"(,"count":)" << page.geometry.index_count
         << R"(,"type":"SCALAR"})";
  }
  json << "]}";
  return json.Padded();
}

void WriteUInt32s(TTextStream& out, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t value : values) out.WriteStr(std::string_view(reinterpret_cast<const char*>(&value), 4));
}

// The vertices of the cells on page `page`, cell by cell.
void WritePageVertices(TTextStream& out, TCellMesh& mesh, std::uint32_t page) {
  TGlbVertex cell[CELL_VERTICES_MAX];
  mesh.ForEachCellOfPage(page, [&](std::int64_t cx, std::int64_t gy, std::uint32_t slot) {
    mesh.BeginCellRow(gy);
    const auto bytes = static_cast<std::size_t>(mesh.CellVertices(cx, gy, slot, cell)) * sizeof(TGlbVertex);
    std::memcpy(out.Claim(bytes), cell, bytes);
    out.Commit(bytes);
  });
}

// The triangle corners of the cells on page `page`, in the same order.
template <typename TIndex>
void WritePageIndices(TTextStream& out, const TCellMesh& mesh, std::uint32_t page) {
  TIndex corners[CELL_INDICES_MAX];
  std::uint64_t first_vertex = 0;
  mesh.ForEachCellOfPage(page, [&](std::int64_t cx, std::int64_t gy, std::uint32_t) {
    const auto bytes = static_cast<std::size_t>(mesh.CellIndices(cx, gy, first_vertex, corners)) * sizeof(TIndex);
    std::memcpy(out.Claim(bytes), corners, bytes);
    out.Commit(bytes);
    first_vertex += static_cast<std::uint64_t>(mesh.CellVertexCount(cx, gy));
  });
}

// The zeros that pad `length` bytes of data to the multiple of four at
// which the layout starts the next view.
void WritePadding(TTextStream& out, std::uint64_t length) {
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
  const TLayout layout = PlanLayout(mesh, pictures);
  const std::string json = BuildJson(layout, settings);
  const bool has_binary = layout.binary_bytes > 0;
  const std::uint64_t total = HEADER_BYTES + CHUNK_HEADER_BYTES + json.size() +
                              (has_binary ? CHUNK_HEADER_BYTES + layout.binary_bytes : 0);
  if (total > UINT32_MAX) {
    RaiseRangeError("the glTF binary of a " + std::to_string(mesh.Width()) + " x " + std::to_string(mesh.Height()) +
                    " level would take " + std::to_string(total) + " bytes; a GLB file holds at most 4 GiB");
  }

  TTextStream out(fname);
  out.Create();
  WriteUInt32s(out, {GLB_MAGIC, GLB_VERSION, static_cast<std::uint32_t>(total)});
  WriteUInt32s(out, {static_cast<std::uint32_t>(json.size()), CHUNK_JSON});
  out.WriteStr(json);
  if (has_binary) {
    WriteUInt32s(out, {static_cast<std::uint32_t>(layout.binary_bytes), CHUNK_BIN});
    for (std::uint32_t p = 0; p < layout.pages.size(); ++p) {
      const TPageLayout& page = layout.pages[p];
      WritePageVertices(out, mesh, p);
      WritePadding(out, page.vertex_bytes);
      if (page.wide_indices) {
        WritePageIndices<std::uint32_t>(out, mesh, p);
      } else {
        WritePageIndices<std::uint16_t>(out, mesh, p);
      }
      WritePadding(out, page.index_bytes);
    }
    for (std::uint32_t p = 0; p < layout.pages.size(); ++p) {
      out.WriteStr(std::string_view(reinterpret_cast<const char*>(pictures[p].bytes.data()), pictures[p].size));
      WritePadding(out, pictures[p].size);
    }
  }
  out.Close();
}

}  // namespace vomesh
