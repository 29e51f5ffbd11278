// Reading a binary glTF file back in the tests: the container's chunks, the
// JSON document, an accessor's elements as numbers and each image decoded to
// RGB. Everything is checked on the way in; a file that breaks the container
// rules throws std::runtime_error that names the rule.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testsupport {

struct TRgbPicture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes, rows from the top
  const std::uint8_t* Pixel(std::uint32_t x, std::uint32_t y) const {
    return rgb.data() + (std::size_t{y} * width + x) * 3;
  }
};

class TGlbFile {
 public:
  explicit TGlbFile(const std::string& path);

  const nlohmann::json& Json() const { return json_; }
  // The elements of accessor `index`, each component as a double, element
  // after element: floats and plain integers exactly; normalized integers
  // as the fractions glTF makes of them (c / 127 at least -1 for bytes,
  // c / 65535 for unsigned 16-bit ones, and so on).
  std::vector<double> Accessor(std::size_t index) const;
  // Components per element of the accessor ("VEC3" is 3).
  int Components(std::size_t index) const;
  // Image `index`, decoded.
  TRgbPicture Image(std::size_t index) const;
  std::uint64_t BinaryLength() const { return binary_.size(); }
  // The BIN chunk's bytes (buffer 0).
  const std::vector<std::uint8_t>& Binary() const { return binary_; }

 private:
  nlohmann::json json_;
  std::vector<std::uint8_t> binary_;
};

// A binary PPM (P6) picture as vomesh writes it.
TRgbPicture ReadPpm(const std::string& path);

}  // namespace testsupport
