#include "terrain/png_file.hpp"

#include "services/checked_file.hpp"

namespace vomesh {

void WritePngFile(const std::string& fname, std::int64_t width, std::int64_t height, TPngPixels pixels,
                  const TPaintRow& paint_row) {
  const TEncodedPng png =
      EncodePng(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), paint_row, pixels);
  TBinaryFile file(fname);
  file.Create();
  file.Write(png.bytes.data(), static_cast<std::int64_t>(png.size));
  file.Close();
}

}  // namespace vomesh
