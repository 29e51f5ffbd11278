#include "gltf/glb_writer.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include "gltf/glb_compressed_views.hpp"
#include "gltf/glb_json.hpp"
#include "gltf/glb_layout.hpp"
#include "gltf/glb_mesh_data.hpp"
#include "services/buffered_output.hpp"
#include "services/fatal_error.hpp"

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

void WriteUInt32s(TBufferedOutput& out, std::initializer_list<std::uint32_t> values) {
  for (std::uint32_t value : values) out.WriteStr(std::string_view(reinterpret_cast<const char*>(&value), 4));
}

// The zeros that pad `length` bytes of data to the multiple of four at
// which the layout starts the next view.
void WritePadding(TBufferedOutput& out, std::uint64_t length) {
  out.WriteStr(std::string_view("\0\0\0", PadTo4(length) - length));
}

// `length` bytes at `bytes`, then their padding.
void WritePadded(TBufferedOutput& out, const std::uint8_t* bytes, std::uint64_t length) {
  out.WriteStr(std::string_view(reinterpret_cast<const char*>(bytes), length));
  WritePadding(out, length);
}

// The whole file's length; ends the run before anything is created where
// a GLB's 32-bit lengths cannot state it.
std::uint64_t FileBytes(const TCellMesh& mesh, const std::string& json, const TLayout& binary) {
  const std::uint64_t total = HEADER_BYTES + CHUNK_HEADER_BYTES + json.size() +
                              (binary.binary_bytes > 0 ? CHUNK_HEADER_BYTES + binary.binary_bytes : 0);
  if (total > UINT32_MAX) {
    RaiseRangeError("the glTF binary of a " + std::to_string(mesh.Width()) + " x " + std::to_string(mesh.Height()) +
                    " level would take " + std::to_string(total) + " bytes; a GLB file holds at most 4 GiB");
  }
  return total;
}

// The binary chunk's mesh views: the compressed bytes as they are, or the
// records filled cell by cell on their way to the file.
void WriteMeshViews(TBufferedOutput& out, const TCellMesh& mesh, const TGlbMesh& plan, const TLayout& binary,
                    const TCompressedMesh* compressed, bool quantized) {
  if (compressed != nullptr) {
    compressed->Stream([&out](const std::uint8_t* bytes, std::uint64_t length) { WritePadded(out, bytes, length); });
    return;
  }
  TChunkNormals normals = mesh.ChunkNormals();
  for (std::size_t k = 0; k < plan.primitives.size(); ++k) {
    StreamVertexView(out, mesh, normals, plan, k, quantized);
    WritePadding(out, binary.views[VertexView(k)].bytes);
    StreamIndexView(out, mesh, plan, k);
    WritePadding(out, binary.views[IndexView(k)].bytes);
  }
}

}  // namespace

void WriteGlbFile(const std::string& fname, const TCellMesh& mesh, TAtlasPageEncoding& pages,
                  const TGlbSettings& settings) {
  const TGlbMesh plan = PlanGlbMesh(mesh);
  std::optional<TCompressedMesh> compressed;
  if (settings.meshopt) compressed.emplace(mesh, plan);
  const std::vector<TEncodedPng>& pictures = pages.Pictures();
  const TCompressedMesh* stored = settings.meshopt ? &*compressed : nullptr;
  const TFileLayout layout = PlanFileLayout(plan, settings.Quantized(), pictures, stored);
  std::vector<std::string> page_names;
  for (std::size_t p = 0; p < pictures.size(); ++p) page_names.push_back(PageName(p, pictures[p]));
  const std::string json = BuildGlbJson(mesh, plan, layout, page_names, settings);
  const std::uint64_t total = FileBytes(mesh, json, layout.binary);

  TBufferedOutput out(fname);
  out.Create();
  WriteUInt32s(out, {GLB_MAGIC, GLB_VERSION, static_cast<std::uint32_t>(total)});
  WriteUInt32s(out, {static_cast<std::uint32_t>(json.size()), CHUNK_JSON});
  out.WriteStr(json);
  if (layout.binary.binary_bytes > 0) {
    WriteUInt32s(out, {static_cast<std::uint32_t>(layout.binary.binary_bytes), CHUNK_BIN});
    WriteMeshViews(out, mesh, plan, layout.binary, stored, settings.Quantized());
    for (const TEncodedPng& picture : pictures) WritePadded(out, picture.bytes.data(), picture.size);
  }
  out.Close();
}

}  // namespace vomesh
