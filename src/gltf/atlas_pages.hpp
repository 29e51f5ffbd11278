// The atlas pages as PNG pictures for the GLB, encoded in threads of their
// own while the caller goes on to build the mesh: each worker takes the
// next page not yet taken until none is left. Pictures() waits for all of
// them. A failure in a worker ends the run as one in the caller would;
// the caller writes nothing before the pictures are ready.
#pragma once

#include <future>
#include <vector>

#include "gltf/texture_atlas.hpp"
#include "services/png_encoder.hpp"

namespace vomesh {

class TAtlasPageEncoding {
 public:
  // Starts encoding every page of `atlas`, which must outlive this.
  explicit TAtlasPageEncoding(const TTextureAtlas& atlas);
  // Waits for the workers, whatever has happened meanwhile.
  ~TAtlasPageEncoding();
  TAtlasPageEncoding(const TAtlasPageEncoding&) = delete;
  TAtlasPageEncoding& operator=(const TAtlasPageEncoding&) = delete;

  // The encoded pages, page by page, once every worker has finished.
  const std::vector<TEncodedPng>& Pictures();

 private:
  std::vector<TEncodedPng> pictures_;  // each filled by the worker that took its page
  std::vector<std::future<void>> workers_;
};

}  // namespace vomesh
