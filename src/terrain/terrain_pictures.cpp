/*
 * Encode runs once per picture as a task of the group, and each task writes only its own slot of
 * pictures_, so the tasks share no other state. Get reads a slot only after the group's Finish,
 * which the first accessor calls.
 */
#include "terrain/terrain_pictures.hpp"

#include "terrain/cell_map.hpp"
#include "terrain/color_map.hpp"

namespace vomesh {

TTerrainPictures::TTerrainPictures(const TLevel& level, const THeightGrid& grid, const THeightGrid& unreal,
                                   int pixels_per_cell)
    : level_(level),
      grid_(grid),
      unreal_(unreal),
      pixels_per_cell_(pixels_per_cell),
      encoders_(PICTURE_COUNT, ProcessorCount(),
                [this](std::uint64_t picture, unsigned) { Encode(static_cast<TPicture>(picture)); }) {}

void TTerrainPictures::Encode(TPicture picture) {
  switch (picture) {
    case HEIGHT:
      pictures_[HEIGHT] = EncodeHeightPng(grid_);
      break;
    case UNREAL:
      // An Unreal copy that is not planned leaves its slot as an empty TEncodedPng.
      if (unreal_.out_columns != 0) pictures_[UNREAL] = EncodeHeightPng(unreal_);
      break;
    case CELLS:
      pictures_[CELLS] = EncodeCellMap(level_);
      break;
    case COLORS:
      pictures_[COLORS] = EncodeColorMap(level_, pixels_per_cell_);
      break;
    case PICTURE_COUNT:
      break;
  }
}

const TEncodedPng& TTerrainPictures::Get(TPicture picture) {
  if (!finished_) {
    finished_ = true;
    encoders_.Finish();
  }
  return pictures_[picture];
}

}  // namespace vomesh
