// The atlas pages as PNG pictures for the GLB, encoded in threads of their
// own (services/task_pool.hpp) while the caller goes on to build the mesh:
// each worker takes the next page not yet taken until none is left.
// Pictures() encodes on the calling thread what no worker took, then waits
// for the workers; without threads every page is encoded there, to the
// same bytes. A failure in a worker ends the run as one in the caller
// would; the caller writes nothing before the pictures are ready.
#pragma once

#include <memory>
#include <vector>

#include "gltf/texture_atlas.hpp"
#include "services/png_encoder.hpp"
#include "services/task_pool.hpp"

namespace vomesh {

class TAtlasPageEncoding {
 public:
  // Starts encoding every page of `atlas`, which must outlive this.
  explicit TAtlasPageEncoding(const TTextureAtlas& atlas);
  TAtlasPageEncoding(const TAtlasPageEncoding&) = delete;
  TAtlasPageEncoding& operator=(const TAtlasPageEncoding&) = delete;

  // The encoded pages, page by page, once every worker has finished.
  const std::vector<TEncodedPng>& Pictures();

 private:
  std::vector<TEncodedPng> pictures_;    // each filled by the worker that took its page
  std::unique_ptr<TTaskGroup> workers_;  // reset once finished
};

}  // namespace vomesh
