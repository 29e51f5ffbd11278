#include "gltf/atlas_pages.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace vomesh {
namespace {

// At most this many workers, fewer where the machine has fewer processors
// or the atlas fewer pages.
constexpr unsigned WORKERS_MAX = 8;

}  // namespace

TAtlasPageEncoding::TAtlasPageEncoding(const TTextureAtlas& atlas) : pictures_(atlas.PageCount()) {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const unsigned workers = std::min({WORKERS_MAX, processors, atlas.PageCount()});
  auto next_page = std::make_shared<std::atomic<std::uint32_t>>(0);
  for (unsigned w = 0; w < workers; ++w) {
    workers_.push_back(std::async(std::launch::async, [this, &atlas, next_page] {
      for (std::uint32_t p = (*next_page)++; p < atlas.PageCount(); p = (*next_page)++) {
        const TAtlasPage& page = atlas.Page(p);
        pictures_[p] = EncodePng(page.width, page.height,
                                 [&atlas, p](std::uint32_t row, std::uint8_t* rgb) { atlas.PaintRow(p, row, rgb); });
      }
    }));
  }
}

TAtlasPageEncoding::~TAtlasPageEncoding() {
  for (std::future<void>& worker : workers_) {
    if (worker.valid()) worker.wait();
  }
}

const std::vector<TEncodedPng>& TAtlasPageEncoding::Pictures() {
  // get() hands on a failure that a worker met (in tests, where the fatal
  // end throws).
  for (std::future<void>& worker : workers_) {
    if (worker.valid()) worker.get();
  }
  return pictures_;
}

}  // namespace vomesh
