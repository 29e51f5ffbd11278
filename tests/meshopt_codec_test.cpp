// The mesh compression unit: vertex views and triangle views each decoded
// again with meshoptimizer's own decoders, the stream versions fixed, and
// the shapes the codecs refuse.
#include "gltf/meshopt_codec.hpp"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;

// The first byte of each stream: its kind and version.
constexpr std::uint8_t VERTEX_STREAM_V0 = 0xa0;
constexpr std::uint8_t INDEX_STREAM_V1 = 0xe1;

// Vertices like the GLB's: smooth runs in the low bytes of each component,
// some bytes constant, and a wrap now and then, so that every byte group
// width of the codec occurs.
std::vector<std::uint8_t> Vertices(std::uint64_t count, std::uint32_t stride) {
  std::vector<std::uint8_t> bytes(count * stride);
  std::uint32_t noise = 12345;
  for (std::uint64_t v = 0; v < count; ++v) {
    for (std::uint32_t b = 0; b < stride; ++b) {
      noise = noise * 1103515245u + 12345u;
      std::uint8_t value = 0;
      switch (b % 4) {
        case 0:
          value = static_cast<std::uint8_t>(v * 3 + b);
          break;
        case 1:
          value = static_cast<std::uint8_t>(v / 5);
          break;
        case 2:
          value = static_cast<std::uint8_t>(noise >> 24);
          break;
        default:
          value = b == stride - 1 ? 0 : static_cast<std::uint8_t>(v % 7 == 0 ? noise >> 16 : 64);
      }
      bytes[v * stride + b] = value;
    }
  }
  return bytes;
}

struct TVertexCase {
  const char* name;
  std::uint32_t stride;
  std::uint64_t count;
};

TEST(MeshoptCodecTest, VertexViewsDecodeToTheirBytes) {
  const TVertexCase cases[] = {
      {"no vertices", 16, 0},
      {"one vertex", 16, 1},
      {"4-byte normals", 4, 700},
      {"8-byte positions", 8, 300},
      // The codec works in blocks of 256 vertices of 16 bytes: one short of,
      // at and one past a block's end.
      {"block less one", 16, 255},
      {"one block", 16, 256},
      {"block and one", 16, 257},
      {"a node's vertices", 16, 32 * 32 * 25},
      {"widest vertex", 256, 40},
  };
  for (const TVertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> vertices = Vertices(c.count, c.stride);
    std::vector<std::uint8_t> encoded(VertexViewBound(c.count, c.stride));
    const std::uint64_t length = EncodeVertexView(vertices.data(), c.count, c.stride, encoded.data(), encoded.size());
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, encoded.size());
    EXPECT_EQ(encoded[0], VERTEX_STREAM_V0);
    std::vector<std::uint8_t> decoded(c.count * c.stride + 1, 0xEE);
    EXPECT_EQ(meshopt_decodeVertexBuffer(decoded.data(), c.count, c.stride, encoded.data(), length), 0);
    EXPECT_EQ(decoded.back(), 0xEE) << "decoded past the vertices";
    decoded.pop_back();
    EXPECT_EQ(decoded, vertices);
  }
}

struct TTriangleCase {
  const char* name;
  std::vector<std::uint16_t> indices;
  std::uint64_t vertex_count;
};

// The triangles of a strip of `squares` grid squares between two rows of
// points, numbered from `first`.
std::vector<std::uint16_t> Strip(std::uint32_t squares, std::uint32_t first) {
  std::vector<std::uint16_t> indices;
  for (std::uint32_t s = 0; s < squares; ++s) {
    const auto top = static_cast<std::uint16_t>(first + s);
    const auto bottom = static_cast<std::uint16_t>(first + squares + 1 + s);
    for (std::uint16_t i : {top, bottom, static_cast<std::uint16_t>(top + 1), static_cast<std::uint16_t>(top + 1),
                            bottom, static_cast<std::uint16_t>(bottom + 1)}) {
      indices.push_back(i);
    }
  }
  return indices;
}

// Each triangle turned so that its smallest corner comes first: the codec
// may start a triangle at any of its corners, which keeps its winding.
std::vector<std::uint16_t> SmallestCornerFirst(std::vector<std::uint16_t> indices) {
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    while (indices[t] > indices[t + 1] || indices[t] > indices[t + 2]) {
      std::rotate(indices.begin() + t, indices.begin() + t + 1, indices.begin() + t + 3);
    }
  }
  return indices;
}

TEST(MeshoptCodecTest, TriangleViewsDecodeToTheirTriangles) {
  const TTriangleCase cases[] = {
      {"no triangles", {}, 0},
      {"one triangle", {0, 1, 2}, 3},
      {"a triangle twice, turned", {0, 1, 2, 1, 2, 0}, 3},
      {"a strip of squares", Strip(200, 0), 402},
      // The largest numbers 16-bit indices hold.
      {"a strip at the top of the range", Strip(100, 65535 - 201), 65536},
      {"corners far apart", {65535, 0, 30000, 1, 65534, 2}, 65536},
  };
  for (const TTriangleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t count = c.indices.size();
    const std::vector<std::uint32_t> wide(c.indices.begin(), c.indices.end());
    const std::uint32_t largest = wide.empty() ? 0 : *std::max_element(wide.begin(), wide.end());
    std::vector<std::uint8_t> encoded(TriangleViewBound(count, c.vertex_count));
    const std::uint64_t length =
        EncodeTriangleView(wide.data(), count, largest, c.vertex_count, encoded.data(), encoded.size());
    ASSERT_GT(length, 0u);
    ASSERT_LE(length, encoded.size());
    EXPECT_EQ(encoded[0], INDEX_STREAM_V1);
    std::vector<std::uint16_t> decoded(count);
    EXPECT_EQ(meshopt_decodeIndexBuffer(decoded.data(), count, sizeof(std::uint16_t), encoded.data(), length), 0);
    EXPECT_EQ(SmallestCornerFirst(decoded), SmallestCornerFirst(c.indices));
  }
}

TEST(MeshoptCodecTest, RefusesShapesTheCodecsCannotTake) {
  std::uint8_t out[64];
  const std::uint32_t corners[4] = {0, 1, 2, 3};
  const std::uint32_t past_16_bits[3] = {0, 1, 65536};
  struct TRefusal {
    const char* name;
    std::function<void()> call;
  };
  const TRefusal refusals[] = {
      {"vertex of 6 bytes", [&] { EncodeVertexView(out, 1, 6, out, sizeof out); }},
      {"vertex of 260 bytes", [&] { VertexViewBound(1, 260); }},
      {"vertex of no bytes", [&] { VertexViewBound(1, 0); }},
      {"4 corners", [&] { TriangleViewBound(4, 4); }},
      {"corner beyond the vertices", [&] { EncodeTriangleView(corners, 3, 2, 2, out, sizeof out); }},
      {"corner past 16 bits", [&] { EncodeTriangleView(past_16_bits, 3, 65536, 70000, out, sizeof out); }},
      {"largest corner that is none", [&] { EncodeTriangleView(corners, 3, 5, 4, out, sizeof out); }},
      {"output smaller than the bound", [&] { EncodeTriangleView(corners, 3, 2, 4, out, 4); }},
  };
  for (const TRefusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const TRunError error = ExpectRaised(r.call);
    EXPECT_STREQ(error.class_name, "ERangeError");
  }
}

}  // namespace
}  // namespace vomesh
