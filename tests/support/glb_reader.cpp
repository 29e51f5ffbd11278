/*
 * Reads a binary glTF file into its JSON chunk and its optional BIN chunk, checking each container
 * rule and throwing std::runtime_error with the rule's text. Accessor finds the accessor's buffer
 * view, checks that the view lies in the BIN chunk and the elements in the view, then decodes each
 * component through the COMPONENT_TYPES table. Image decodes a PNG held in a buffer view with
 * libpng's simplified API. ReadPpm reads a P6 picture on its own, apart from the GLB.
 */
#include "support/glb_reader.hpp"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {
namespace {

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t U32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Reads little-endian, and throws before reading past the end, so each header check also guards
  // the file's length.
  if (at + 4 > bytes.size()) throw std::runtime_error("GLB ends inside a header");
  return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// rule states what must hold, so the message names the rule that was broken.
void Require(bool condition, const std::string& rule) {
  if (!condition) throw std::runtime_error(rule);
}

}  // namespace

TGlbFile::TGlbFile(const std::string& path) {
  const std::vector<std::uint8_t> file = ReadAll(path);
  Require(U32(file, 0) == 0x46546C67, "magic is glTF");
  Require(U32(file, 4) == 2, "container version is 2");
  Require(U32(file, 8) == file.size(), "header length equals the file's length");
  const std::uint32_t json_length = U32(file, 12);
  Require(U32(file, 16) == 0x4E4F534A, "first chunk is JSON");
  Require(json_length % 4 == 0, "JSON chunk length is a multiple of 4");
  // Chunk data starts at 20, after the 12-byte header and the chunk's 8-byte length and type. The
  // size_t keeps 20 + json_length from wrapping in 32 bits.
  Require(20 + std::size_t{json_length} <= file.size(), "JSON chunk lies within the file");
  json_ = nlohmann::json::parse(file.begin() + 20, file.begin() + 20 + json_length);
  std::size_t at = 20 + json_length;
  // The BIN chunk is optional. Without it binary_ stays empty, and any buffer view with a nonzero
  // length then fails the check in Accessor or Image.
  if (at < file.size()) {
    const std::uint32_t bin_length = U32(file, at);
    Require(U32(file, at + 4) == 0x004E4942, "second chunk is BIN");
    Require(bin_length % 4 == 0, "BIN chunk length is a multiple of 4");
    // The BIN chunk must end exactly at the file's end, so no further chunk is accepted.
    Require(at + 8 + bin_length == file.size(), "BIN chunk ends the file");
    binary_.assign(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.end());
    // The declared buffer may be shorter than the chunk, but not longer.
    Require(json_.at("buffers").at(0).at("byteLength").get<std::uint64_t>() <= bin_length,
            "buffer 0 fits the BIN chunk");
  }
}

int TGlbFile::Components(std::size_t index) const {
  const std::string type = json_.at("accessors").at(index).at("type");
  if (type == "SCALAR") return 1;
  if (type == "VEC2") return 2;
  if (type == "VEC3") return 3;
  if (type == "VEC4") return 4;
  // Matrix types and any other type throw.
  throw std::runtime_error("accessor type " + type);
}

namespace {

// glTF's component types: size in bytes and, for normalized reading, the
// largest value.
struct TComponentType {
  int code;
  std::size_t size;
  double largest;  // 0 for FLOAT
};
// Judging by how Component decodes them: 5120 and 5121 are signed and unsigned bytes, 5122 and
// 5123 signed and unsigned 16-bit, 5125 unsigned 32-bit, and 5126 float.
constexpr TComponentType COMPONENT_TYPES[] = {
    {5120, 1, 127}, {5121, 1, 255}, {5122, 2, 32767}, {5123, 2, 65535}, {5125, 4, 4294967295.0}, {5126, 4, 0},
};

// memcpy reads values that may be unaligned. The default case reads a float; Accessor lets only
// codes from COMPONENT_TYPES reach here.
double Component(int code, const std::uint8_t* p) {
  switch (code) {
    case 5120:
      return static_cast<std::int8_t>(*p);
    case 5121:
      return *p;
    case 5122: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 5123: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 5125: {
      std::uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

}  // namespace

std::vector<double> TGlbFile::Accessor(std::size_t index) const {
  const nlohmann::json& accessor = json_.at("accessors").at(index);
  const nlohmann::json& view = json_.at("bufferViews").at(accessor.at("bufferView").get<std::size_t>());
  const int code = accessor.at("componentType");
  const TComponentType* type = nullptr;
  for (const TComponentType& known : COMPONENT_TYPES) {
    if (known.code == code) type = &known;
  }
  Require(type != nullptr, "component type is one of glTF's");
  const bool normalized = accessor.value("normalized", false);
  // FLOAT has largest 0, so a normalized float is refused before any division by it.
  Require(!normalized || type->largest != 0, "only integers are normalized");
  const int components = Components(index);
  const std::size_t element_size = type->size * static_cast<std::size_t>(components);
  // With no byteStride, elements are packed back to back.
  const std::size_t stride = view.value("byteStride", element_size);
  const std::size_t count = accessor.at("count");
  const std::size_t start = view.value("byteOffset", std::size_t{0}) + accessor.value("byteOffset", std::size_t{0});
  const std::size_t view_end = view.value("byteOffset", std::size_t{0}) + view.at("byteLength").get<std::size_t>();
  Require(view_end <= binary_.size(), "buffer view lies within the BIN chunk");
  // Checks where the last element ends. For count 3, stride 12, element size 12 and start 0, the
  // view must reach 36. With count 0 the check is skipped, so count - 1 cannot wrap.
  Require(count == 0 || start + (count - 1) * stride + element_size <= view_end, "accessor lies within its view");

  std::vector<double> values;
  values.reserve(count * static_cast<std::size_t>(components));
  for (std::size_t e = 0; e < count; ++e) {
    const std::uint8_t* p = binary_.data() + start + e * stride;
    for (int c = 0; c < components; ++c, p += type->size) {
      const double value = Component(code, p);
      // Signed values clamp at -1: a byte of -128 gives -128 / 127, which is raised to -1.
      values.push_back(normalized ? std::max(value / type->largest, -1.0) : value);
    }
  }
  return values;
}

TRgbPicture TGlbFile::Image(std::size_t index) const {
  const nlohmann::json& image = json_.at("images").at(index);
  Require(image.at("mimeType") == "image/png", "image is PNG");
  const nlohmann::json& view = json_.at("bufferViews").at(image.at("bufferView").get<std::size_t>());
  const std::size_t offset = view.value("byteOffset", std::size_t{0});
  const std::size_t length = view.at("byteLength");
  Require(offset + length <= binary_.size(), "image lies within the BIN chunk");

  png_image decoder;
  // The simplified API needs a zeroed structure with version set before begin_read.
  std::memset(&decoder, 0, sizeof decoder);
  decoder.version = PNG_IMAGE_VERSION;
  Require(png_image_begin_read_from_memory(&decoder, binary_.data() + offset, length) != 0, "image decodes");
  // Asking for RGB after the header has been read makes libpng convert gray, palette or alpha
  // images to 3 bytes per pixel.
  decoder.format = PNG_FORMAT_RGB;
  TRgbPicture picture;
  picture.width = decoder.width;
  picture.height = decoder.height;
  picture.rgb.resize(PNG_IMAGE_SIZE(decoder));
  // A row stride of 0 lets libpng use packed rows of width * 3 bytes, matching the size
  // PNG_IMAGE_SIZE gave.
  const bool done = png_image_finish_read(&decoder, nullptr, picture.rgb.data(), 0, nullptr) != 0;
  // Freed before Require, so a failed decode still releases libpng's state.
  png_image_free(&decoder);
  Require(done, "image decodes");
  return picture;
}

TRgbPicture ReadPpm(const std::string& path) {
  const std::vector<std::uint8_t> file = ReadAll(path);
  // vomesh's header: "P6\n<width> <height>\n255\n".
  std::string header(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(file.size(), 64)));
  unsigned width = 0, height = 0;
  int consumed = 0;
  // Spaces in the format match any whitespace, newlines included. %n is set only once the whole
  // pattern up to 255 has matched, hence the test consumed > 0.
  Require(std::sscanf(header.c_str(), "P6 %u %u 255%n", &width, &height, &consumed) == 2 && consumed > 0,
          "picture has a P6 header");
  // The +1 skips the single whitespace byte after 255. For "P6\n2 1\n255\n", consumed is 10 and
  // data is 11, so the file must be 11 + 6 = 17 bytes.
  const std::size_t data = static_cast<std::size_t>(consumed) + 1;
  Require(file.size() == data + std::size_t{width} * height * 3, "picture holds its pixels");
  TRgbPicture picture;
  picture.width = width;
  picture.height = height;
  picture.rgb.assign(file.begin() + static_cast<std::ptrdiff_t>(data), file.end());
  return picture;
}

}  // namespace testsupport
