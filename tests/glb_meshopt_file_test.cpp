// The --meshopt GLB checked whole, without Node: every compressed mesh view
// decodes with meshoptimizer's own decoders to exactly the view that the
// --quantize file of the same level stores (triangles as the same corners
// in the same order and winding), as the extension's fallback buffer
// promises; the pictures and the rest of the document are those of
// the --quantize file.
#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gltf/glb_compressed_views.hpp"
#include "gltf/texture_atlas.hpp"
#include "level/terrain_grid.hpp"
#include "support/glb_reader.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"
#include "tovik_world.hpp"

namespace {

using nlohmann::json;

// The triangles of a 16-bit index view, each turned to start at its
// smallest corner: the index codec may turn a triangle, keeping its
// winding and its place in the list.
std::vector<std::uint16_t> TurnedTriangles(const std::vector<std::uint8_t>& view) {
  std::vector<std::uint16_t> corners(view.size() / 2);
  std::memcpy(corners.data(), view.data(), corners.size() * 2);
  for (std::size_t t = 0; t + 2 < corners.size(); t += 3) {
    while (corners[t] > corners[t + 1] || corners[t] > corners[t + 2]) {
      std::rotate(corners.begin() + static_cast<std::ptrdiff_t>(t),
                  corners.begin() + static_cast<std::ptrdiff_t>(t + 1),
                  corners.begin() + static_cast<std::ptrdiff_t>(t + 3));
    }
  }
  return corners;
}

// The bytes of buffer view `v` of buffer 0, as the view states them.
std::vector<std::uint8_t> StoredView(const testsupport::TGlbFile& file, const json& view) {
  const auto offset = view.at("byteOffset").get<std::size_t>();
  const auto length = view.at("byteLength").get<std::size_t>();
  EXPECT_LE(offset + length, file.Binary().size());
  const auto begin = file.Binary().begin() + static_cast<std::ptrdiff_t>(offset);
  return {begin, begin + static_cast<std::ptrdiff_t>(length)};
}

TEST(GlbMeshoptFile, EveryCompressedViewDecodesToTheQuantizedFilesView) {
  testsupport::TTempDir dir;
  // 70 x 37 cells: six chunks, so six primitives, two of them cut short.
  const testsupport::TLevelBytes level = testsupport::EncodeLevel(
      testsupport::DistinctCellsLevel(70, 37, 4), testsupport::Textures(4), testsupport::IdentityMap(4));
  testsupport::InDirectory(dir.path(), [&] {
    vomesh::TGlbSettings quantized, compressed;
    quantized.quantize = true;
    compressed.meshopt = true;
    vomesh::TWorld world;
    testsupport::LoadWorld(world, level);
    world.ExportToGLB("quantized.glb", quantized);
    world.ExportToGLB("compressed.glb", compressed);
  });
  const testsupport::TGlbFile plain(dir / "quantized.glb"), packed(dir / "compressed.glb");
  const json& doc = packed.Json();
  for (const char* list : {"extensionsUsed", "extensionsRequired"}) {
    EXPECT_EQ(doc.at(list), json({"KHR_mesh_quantization", "EXT_meshopt_compression"})) << list;
  }
  // Buffer 1 is the fallback, as long as the quantized file's mesh views.
  ASSERT_EQ(doc.at("buffers").size(), 2u);
  EXPECT_EQ(doc["buffers"][1]["extensions"]["EXT_meshopt_compression"]["fallback"], true);
  EXPECT_EQ(doc["buffers"][0]["byteLength"], packed.Binary().size());
  for (const char* section : {"accessors", "meshes", "nodes", "materials", "textures", "images", "samplers"}) {
    EXPECT_EQ(doc.at(section), plain.Json().at(section)) << section;
  }
  const json& views = doc.at("bufferViews");
  ASSERT_EQ(views.size(), plain.Json().at("bufferViews").size());
  std::size_t compressed_views = 0;
  for (std::size_t v = 0; v < views.size(); ++v) {
    SCOPED_TRACE("view " + std::to_string(v));
    const json& expected_view = plain.Json()["bufferViews"][v];
    const std::vector<std::uint8_t> expected = StoredView(plain, expected_view);
    if (!views[v].contains("extensions")) {
      EXPECT_EQ(StoredView(packed, views[v]), expected);
      continue;
    }
    ++compressed_views;
    const json& ext = views[v]["extensions"]["EXT_meshopt_compression"];
    EXPECT_EQ(views[v]["buffer"], 1);
    EXPECT_EQ(views[v]["byteLength"], expected_view["byteLength"]);
    EXPECT_EQ(ext["buffer"], 0);
    const std::vector<std::uint8_t> source = StoredView(packed, ext);
    const auto count = ext.at("count").get<std::size_t>();
    const auto stride = ext.at("byteStride").get<std::size_t>();
    ASSERT_EQ(count * stride, expected.size());
    std::vector<std::uint8_t> decoded(expected.size());
    if (ext.at("mode") == "ATTRIBUTES") {
      EXPECT_EQ(stride, 16u);
      EXPECT_EQ(meshopt_decodeVertexBuffer(decoded.data(), count, stride, source.data(), source.size()), 0);
    } else {
      EXPECT_EQ(ext.at("mode"), "TRIANGLES");
      EXPECT_EQ(stride, 2u);
      EXPECT_EQ(meshopt_decodeIndexBuffer(decoded.data(), count, stride, source.data(), source.size()), 0);
      EXPECT_EQ(TurnedTriangles(decoded), TurnedTriangles(expected));
      continue;
    }
    EXPECT_EQ(decoded, expected);
  }
  EXPECT_EQ(compressed_views, 12u) << "two views for each of six primitives";
}

// The views that the first pass did not keep are compressed again as the
// file is written, a window of primitives at a time: the bytes streamed
// are the same whether all, some or none of them were kept.
TEST(GlbMeshoptFile, StreamedViewsAreTheSameHoweverManyWereKept) {
  // 70 x 37 cells: six primitives, two of them cut short.
  const testsupport::TLevelBytes level = testsupport::EncodeLevel(
      testsupport::DistinctCellsLevel(70, 37, 4), testsupport::Textures(4), testsupport::IdentityMap(4));
  const vomesh::TLevel loaded = testsupport::LoadLevel(level);
  vomesh::CheckLevel(loaded);
  const vomesh::TTextureAtlas atlas(loaded);
  const vomesh::TBlock height_image = vomesh::BuildHeightImage(loaded);
  const vomesh::TCellMesh mesh(loaded, height_image, atlas);
  const vomesh::TGlbMesh plan = vomesh::PlanGlbMesh(mesh);
  ASSERT_EQ(plan.primitives.size(), 6u);

  // The views streamed, one after the other, each checked against its
  // stated length.
  const auto streamed = [&](std::uint64_t kept_bytes_max) {
    const vomesh::TCompressedMesh compressed(mesh, plan, kept_bytes_max);
    std::vector<std::uint8_t> bytes;
    std::size_t view = 0;
    compressed.Stream([&](const std::uint8_t* data, std::uint64_t length) {
      EXPECT_EQ(length, compressed.Lengths().at(view)) << "view " << view;
      ++view;
      bytes.insert(bytes.end(), data, data + length);
    });
    EXPECT_EQ(view, compressed.Lengths().size());
    return bytes;
  };
  const std::vector<std::uint8_t> all_kept = streamed(vomesh::KEPT_BYTES_MAX);
  ASSERT_FALSE(all_kept.empty());
  // Nothing kept; the first primitives kept, then the rest compressed
  // again over more than one window; all but the last byte's room.
  for (const std::uint64_t kept :
       {std::uint64_t{0}, std::uint64_t{all_kept.size() / 3}, std::uint64_t{all_kept.size() - 1}}) {
    SCOPED_TRACE("at most " + std::to_string(kept) + " bytes kept");
    EXPECT_EQ(streamed(kept), all_kept);
  }
}

}  // namespace
