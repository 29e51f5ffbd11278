#include "gltf/atlas_pages.hpp"

#include <algorithm>

namespace vomesh {
namespace {

// At most this many workers, fewer where the machine has fewer processors
// or the atlas fewer pages.
constexpr unsigned WORKERS_MAX = 8;

}  // namespace

TAtlasPageEncoding::TAtlasPageEncoding(const TTextureAtlas& atlas) : pictures_(atlas.PageCount()) {
  const unsigned workers = std::min({WORKERS_MAX, ProcessorCount(), atlas.PageCount()});
  workers_ = std::make_unique<TTaskGroup>(atlas.PageCount(), workers, [this, &atlas](std::uint64_t task, unsigned) {
    const auto p = static_cast<std::uint32_t>(task);
    const TAtlasPage& page = atlas.Page(p);
    pictures_[p] = EncodePng(page.width, page.height,
                             [&atlas, p](std::uint32_t row, std::uint8_t* rgb) { atlas.PaintRow(p, row, rgb); });
  });
}

const std::vector<TEncodedPng>& TAtlasPageEncoding::Pictures() {
  // Finish hands on a failure that a worker met (in tests, where the fatal
  // end throws).
  if (workers_) {
    workers_->Finish();
    workers_.reset();
  }
  return pictures_;
}

}  // namespace vomesh
