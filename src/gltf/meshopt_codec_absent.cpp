// The codec of a build without meshoptimizer: there is none, and the driver
// refuses --meshopt before any work starts.
#include "gltf/meshopt_codec.hpp"
#include "services/fatal_error.hpp"

namespace vomesh {

bool MeshoptAvailable() { return false; }

std::uint64_t VertexViewBound(std::uint64_t, std::uint32_t) {
  RaiseError(ERR_INVALID_INPUT, "compressing a mesh in a build without meshoptimizer");
}

std::uint64_t TriangleViewBound(std::uint64_t, std::uint64_t) {
  RaiseError(ERR_INVALID_INPUT, "compressing a mesh in a build without meshoptimizer");
}

std::uint64_t EncodeVertexView(const std::uint8_t*, std::uint64_t, std::uint32_t, std::uint8_t*, std::uint64_t) {
  RaiseError(ERR_INVALID_INPUT, "compressing a mesh in a build without meshoptimizer");
}

std::uint64_t EncodeTriangleView(const std::uint32_t*, std::uint64_t, std::uint32_t, std::uint64_t, std::uint8_t*,
                                 std::uint64_t) {
  RaiseError(ERR_INVALID_INPUT, "compressing a mesh in a build without meshoptimizer");
}

}  // namespace vomesh
