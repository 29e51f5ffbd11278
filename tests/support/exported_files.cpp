#include "support/exported_files.hpp"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace testsupport {

const char* const MATERIAL_TEXT =
    "# TOVIK heightmap\r\n"
    "newmtl default\r\n"
    "map_Kd level_tex.pnm\r\n"
    "Ka 1.000 1.000 1.000\r\n"
    "Kd 1.000 1.000 1.000\r\n"
    "Ks 1.000 1.000 1.000\r\n"
    "Ns 100.0\r\n"
    "illum 2\r\n";

namespace {


bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(text.size())));
}

// Walks a text of CR LF terminated lines.
class TLines {
 public:
  explicit TLines(std::string_view text) : text_(text) {}
  // The next line without its end; false at the end of the text or when the
  // rest does not end with CR LF.
  bool Next(std::string_view& line) {
    if (at_ >= text_.size()) return false;
    std::size_t end = text_.find("\r\n", at_);
    if (end == std::string_view::npos) {
      broken_ = true;
      return false;
    }
    line = text_.substr(at_, end - at_);
    at_ = end + 2;
    return true;
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  bool Broken() const { return broken_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// Reads the `count` numbers that follow `prefix`, separated by spaces (the
// fixed-width fields bring their own padding).
bool ParseNumbers(std::string_view line, std::string_view prefix, int count, double* values) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::string rest(line.substr(prefix.size()));
  const char* p = rest.c_str();
  for (int i = 0; i < count; ++i) {
    if (*p != ' ') return false;
    char* end = nullptr;
    values[i] = std::strtod(p, &end);
    if (end == p) return false;
    p = end;
  }
  return *p == '\0';
}

// "f a/a b/b c/c" with every vertex number in 1 .. vertices.
bool FaceWithin(std::string_view line, std::uint64_t vertices) {
  if (line.substr(0, 2) != "f ") return false;
  std::size_t at = 2;
  for (int corner = 0; corner < 3; ++corner) {
    std::uint64_t numbers[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      std::size_t start = at;
      while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        numbers[k] = numbers[k] * 10 + static_cast<std::uint64_t>(line[at] - '0');
        ++at;
      }
      if (at == start || at - start > 19) return false;
      char want = k == 0 ? '/' : (corner < 2 ? ' ' : '\0');
      if (want == '\0') {
        if (at != line.size()) return false;
      } else {
        if (at >= line.size() || line[at] != want) return false;
        ++at;
      }
    }
    if (numbers[0] != numbers[1] || numbers[0] < 1 || numbers[0] > vertices) return false;
  }
  return true;
}

std::string PictureProblem(const std::string& dir, std::uint64_t width, std::uint64_t height) {
  std::string picture;
  if (!ReadWhole(dir + "/level_tex.pnm", picture)) return "level_tex.pnm is missing";
  std::string header = "P6\n" + std::to_string(width * 64) + " " + std::to_string(height * 64) + "\n255\n";
  if (picture.compare(0, header.size(), header) != 0) return "level_tex.pnm does not begin with " + header;
  std::uint64_t expected = header.size() + width * height * 64 * 64 * 3;
  if (picture.size() != expected) {
    return "level_tex.pnm has " + std::to_string(picture.size()) + " bytes instead of " + std::to_string(expected);
  }
  return "";
}

std::string MeshProblem(const std::string& dir, std::uint64_t width, std::uint64_t height) {
  std::string obj;
  if (!ReadWhole(dir + "/heightmap.obj", obj)) return "heightmap.obj is missing";
  const std::uint64_t columns = width * 4;
  const std::uint64_t rows = height * 4;
  const std::uint64_t vertices = columns * rows;
  const std::uint64_t faces = columns > 0 && rows > 0 ? 2 * (columns - 1) * (rows - 1) : 0;

  TLines lines(obj);
  std::string_view line;
  auto line_is = [&](std::string_view want) { return lines.Next(line) && line == want; };
  if (!line_is("# TOVIK heightmap")) return "heightmap.obj: first line is not the comment";
  if (!line_is("mtllib heightmap.obj.mtl")) return "heightmap.obj: second line does not name the material file";
  // Positions lie between -0.2 x size and 0.2 x size, heights between 0 and
  // 2.55; texture coordinates between 0 and 1.
  const double extent = 0.2 * static_cast<double>(width > height ? width : height) + 0.001;
  double values[3];
  for (std::uint64_t i = 0; i < vertices; ++i) {
    if (!lines.Next(line)) return "heightmap.obj: fewer than " + std::to_string(vertices) + " v lines";
    if (!ParseNumbers(line, "v", 3, values) || !(values[0] >= -extent && values[0] <= extent) ||
        !(values[1] >= 0.0 && values[1] <= 2.55 + 1e-6) || !(values[2] >= -extent && values[2] <= extent)) {
      return "heightmap.obj: bad vertex line '" + std::string(line) + "'";
    }
  }
  for (std::uint64_t i = 0; i < vertices; ++i) {
    if (!lines.Next(line)) return "heightmap.obj: fewer than " + std::to_string(vertices) + " vt lines";
    if (!ParseNumbers(line, "vt", 2, values) || !(values[0] >= 0.0 && values[0] < 1.0) ||
        !(values[1] >= 0.0 && values[1] < 1.0)) {
      return "heightmap.obj: bad texture line '" + std::string(line) + "'";
    }
  }
  if (!line_is("usemtl default")) return "heightmap.obj: no 'usemtl default' after the texture coordinates";
  for (std::uint64_t i = 0; i < faces; ++i) {
    if (!lines.Next(line)) return "heightmap.obj: fewer than " + std::to_string(faces) + " faces";
    if (!FaceWithin(line, vertices)) return "heightmap.obj: bad face line '" + std::string(line) + "'";
  }
  if (lines.Broken() || !lines.AtEnd()) return "heightmap.obj: text after the last face";
  return "";
}

}  // namespace

const char* const OUTPUT_NAMES[3] = {"level_tex.pnm", "heightmap.obj", "heightmap.obj.mtl"};

std::string ExportedFilesProblem(const std::string& dir, std::uint32_t width, std::uint32_t height) {
  std::string problem = PictureProblem(dir, width, height);
  if (problem.empty()) problem = MeshProblem(dir, width, height);
  if (problem.empty()) {
    std::string material;
    if (!ReadWhole(dir + "/heightmap.obj.mtl", material)) return "heightmap.obj.mtl is missing";
    if (material != MATERIAL_TEXT) return "heightmap.obj.mtl is not the fixed material text";
  }
  return problem;
}

std::uint64_t BytesHash(const void* bytes, std::size_t size) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= p[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::uint64_t FileHash(const std::string& path) {
  std::string bytes;
  if (!ReadWhole(path, bytes)) return BytesHash(nullptr, 0) ^ (1ull << 63);
  return BytesHash(bytes.data(), bytes.size());
}

}  // namespace testsupport
