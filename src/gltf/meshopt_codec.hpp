// Compression of glTF buffer views with meshoptimizer's codecs, in the forms
// EXT_meshopt_compression stores: vertex views with the attribute codec
// (stream version 0, the only one the extension knows) and triangle lists
// of 16-bit numbers with the index codec (version 1), read as 32-bit
// numbers, the codec's own form. Each call encodes one whole view
// into a caller's block; the versions are set before the first call, so the
// bytes never depend on the library's default. Calls may run on several
// threads at once. Builds without meshoptimizer have
// no codec; MeshoptAvailable says which build this is. Failures end the run
// through the fatal error layer.
#pragma once

#include <cstdint>

namespace vomesh {

// Whether this build can compress (it was built with meshoptimizer).
bool MeshoptAvailable();

// The most bytes EncodeVertexView writes for `count` vertices of `stride`
// bytes, and EncodeTriangleView for `index_count` corners numbering
// `vertex_count` vertices.
std::uint64_t VertexViewBound(std::uint64_t count, std::uint32_t stride);
std::uint64_t TriangleViewBound(std::uint64_t index_count, std::uint64_t vertex_count);

// Encodes `count` vertices of `stride` bytes (a multiple of 4, 4 .. 256) at
// `vertices` into `out`, which has room for `capacity` bytes (at least
// VertexViewBound), and returns the encoded length. The extension's mode
// ATTRIBUTES decodes it.
std::uint64_t EncodeVertexView(const std::uint8_t* vertices, std::uint64_t count, std::uint32_t stride,
                               std::uint8_t* out, std::uint64_t capacity);

// Encodes the triangle list of `index_count` corners (a multiple of 3) at
// `indices`, each below `vertex_count` and within 16 bits, into `out` (room
// for `capacity` bytes, at least TriangleViewBound) and returns the encoded
// length. The extension's mode TRIANGLES decodes it, with byteStride 2.
// `largest` is the largest of the corners, which the caller finds as it
// fills them: the range is checked on it, with no pass of its own over the
// corners, and the run ends when it is out of range or no corner.
std::uint64_t EncodeTriangleView(const std::uint32_t* indices, std::uint64_t index_count, std::uint32_t largest,
                                 std::uint64_t vertex_count, std::uint8_t* out, std::uint64_t capacity);

}  // namespace vomesh
