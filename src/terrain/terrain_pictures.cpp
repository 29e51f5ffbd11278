#include "terrain/terrain_pictures.hpp"

#include "terrain/cell_map.hpp"
#include "terrain/color_map.hpp"

namespace vomesh {

TTerrainPictures::TTerrainPictures(const TLevel& level, const THeightGrid& grid, const THeightGrid& unreal,
                                   int pixels_per_cell) {
  height_ = std::async(std::launch::async, [grid] { return EncodeHeightPng(grid); }).share();
  // The small cell map goes with the padded copy's thread.
  unreal_ = std::async(std::launch::async, [unreal] {
              return unreal.out_columns != 0 ? EncodeHeightPng(unreal) : TEncodedPng{};
            }).share();
  cells_ = std::async(std::launch::deferred, [&level] { return EncodeCellMap(level); }).share();
  colors_ = std::async(std::launch::async, [&level, pixels_per_cell] {
              return EncodeColorMap(level, pixels_per_cell);
            }).share();
}

TTerrainPictures::~TTerrainPictures() {
  for (std::shared_future<TEncodedPng>* picture : {&height_, &unreal_, &colors_}) {
    if (picture->valid()) picture->wait();
  }
}

}  // namespace vomesh
