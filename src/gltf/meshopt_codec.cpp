#include "gltf/meshopt_codec.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// The stream versions written: EXT_meshopt_compression decodes vertex
// streams of version 0 only; index streams of version 1 are the smaller.
constexpr int VERTEX_STREAM_VERSION = 0;
constexpr int INDEX_STREAM_VERSION = 1;

// The shapes the codecs accept; the library only asserts them.
void CheckStride(std::uint32_t stride) {
  if (stride == 0 || stride > 256 || stride % 4 != 0) {
    RaiseRangeError("a vertex of " + std::to_string(stride) +
                    " bytes cannot be compressed: the codec takes multiples of 4 bytes up to 256");
  }
}

void CheckTriangles(std::uint64_t index_count) {
  if (index_count % 3 != 0) {
    RaiseRangeError(std::to_string(index_count) + " triangle corners are no whole number of triangles");
  }
}

// Every corner names one of the vertices and fits a 16-bit view. The
// caller's largest corner is checked; the corners are looked through only
// when it fails, for the first one to report.
void CheckCorners(const std::uint32_t* indices, std::uint64_t index_count, std::uint32_t largest,
                  std::uint64_t vertex_count) {
  const std::uint64_t limit = std::min<std::uint64_t>(vertex_count, std::uint64_t{UINT16_MAX} + 1);
  if (index_count == 0 || largest < limit) return;
  for (std::uint64_t i = 0; i < index_count; ++i) {
    if (indices[i] < limit) continue;
    const std::string corner = "triangle corner " + std::to_string(i) + " names vertex " + std::to_string(indices[i]);
    if (indices[i] >= vertex_count) RaiseRangeError(corner + " of " + std::to_string(vertex_count));
    RaiseRangeError(corner + ", beyond the 16-bit numbers of a triangle view");
  }
  RaiseRangeError("the largest triangle corner, " + std::to_string(largest) + ", is none of the corners");
}

// A codec returns 0 when its output did not fit, which a block of the bound
// rules out.
std::uint64_t CheckedLength(std::size_t length, const char* what) {
  if (length == 0) RaiseRangeError(std::string("compressing ") + what + ": the codec's output did not fit its bound");
  return length;
}

// Sets the stream versions, once for the process: they are the library's
// global settings, and views are encoded on several threads at once.
void SetStreamVersions() {
  static std::once_flag set;
  std::call_once(set, [] {
    meshopt_encodeVertexVersion(VERTEX_STREAM_VERSION);
    meshopt_encodeIndexVersion(INDEX_STREAM_VERSION);
  });
}

}  // namespace

bool MeshoptAvailable() { return true; }

std::uint64_t VertexViewBound(std::uint64_t count, std::uint32_t stride) {
  CheckStride(stride);
  return meshopt_encodeVertexBufferBound(count, stride);
}

std::uint64_t TriangleViewBound(std::uint64_t index_count, std::uint64_t vertex_count) {
  CheckTriangles(index_count);
  return meshopt_encodeIndexBufferBound(index_count, vertex_count);
}

std::uint64_t EncodeVertexView(const std::uint8_t* vertices, std::uint64_t count, std::uint32_t stride,
                               std::uint8_t* out, std::uint64_t capacity) {
  CheckStride(stride);
  SetStreamVersions();
  return CheckedLength(meshopt_encodeVertexBuffer(out, capacity, vertices, count, stride), "a vertex view");
}

std::uint64_t EncodeTriangleView(const std::uint32_t* indices, std::uint64_t index_count, std::uint32_t largest,
                                 std::uint64_t vertex_count, std::uint8_t* out, std::uint64_t capacity) {
  CheckTriangles(index_count);
  CheckCorners(indices, index_count, largest, vertex_count);
  SetStreamVersions();
  return CheckedLength(meshopt_encodeIndexBuffer(out, capacity, indices, index_count), "a triangle view");
}

}  // namespace vomesh
