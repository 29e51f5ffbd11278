/*
 * Checks an export folder against the level's size alone. PictureProblem compares the PNM header
 * and the file's length, MeshProblem walks heightmap.obj with TCrLfLines and checks the vertex,
 * texture and face lines in their fixed order and counts, and the material file is compared byte
 * for byte with MATERIAL_TEXT. ExportedFilesProblem runs these in that order and stops at the
 * first problem. Beside these, staged temporaries are found by their name pattern, and file bytes
 * are hashed with FNV-1a.
 */
#include "support/exported_files.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "support/crlf_lines.hpp"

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

// Opening at the end lets tellg give the length; false when the file cannot be opened or fewer
// bytes than that are read.
bool ReadWhole(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  text.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(text.size())));
}

// Reads the `count` numbers that follow `prefix`, separated by spaces (the
// fixed-width fields bring their own padding).
bool ParseNumbers(std::string_view line, std::string_view prefix, int count, double* values) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  std::string rest(line.substr(prefix.size()));
  const char* p = rest.c_str();
  for (int i = 0; i < count; ++i) {
    // strtod skips leading spaces itself, so this check only makes at least one separator
    // required. After the last number nothing may follow: with prefix "v" and count 3, "v 1.0 0.5
    // -2" passes and "v 1.0 0.5 -2 " fails at the trailing space.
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
      // A number needs at least one digit, and more than 19 digits are refused, so the running
      // value stays within uint64.
      if (at == start || at - start > 19) return false;
      // A '/' follows the vertex number; after the texture number comes a space for the first two
      // corners and the end of the line for the third.
      char want = k == 0 ? '/' : (corner < 2 ? ' ' : '\0');
      if (want == '\0') {
        if (at != line.size()) return false;
      } else {
        if (at >= line.size() || line[at] != want) return false;
        ++at;
      }
    }
    // OBJ numbers vertices from 1, and both numbers of a corner must match. With 16 vertices, "f
    // 1/1 2/2 16/16" passes, while "f 0/0 ..." or a corner "3/4" fails.
    if (numbers[0] != numbers[1] || numbers[0] < 1 || numbers[0] > vertices) return false;
  }
  return true;
}

// Reads the header and takes the length from the file system: a picture of
// a large level need not pass through memory.
std::string PictureProblem(const std::string& dir, std::uint64_t width, std::uint64_t height) {
  const std::string path = dir + "/level_tex.pnm";
  struct stat info;
  std::ifstream in(path, std::ios::binary);
  if (!in || ::stat(path.c_str(), &info) != 0) return "level_tex.pnm is missing";
  // Each cell is 64 x 64 pixels, so a level of 2 x 3 cells needs the header "P6\n128 192\n255\n".
  std::string header = "P6\n" + std::to_string(width * 64) + " " + std::to_string(height * 64) + "\n255\n";
  std::string start(header.size(), '\0');
  in.read(start.data(), static_cast<std::streamsize>(start.size()));
  // A file shorter than the header leaves start shorter too, so the comparison fails.
  start.resize(static_cast<std::size_t>(in.gcount()));
  if (start != header) return "level_tex.pnm does not begin with " + header;
  // Three bytes per pixel follow the header. For 2 x 3 cells that is 15 + 128 * 192 * 3 = 73743
  // bytes.
  std::uint64_t expected = header.size() + width * height * 64 * 64 * 3;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size != expected) {
    return "level_tex.pnm has " + std::to_string(size) + " bytes instead of " + std::to_string(expected);
  }
  return "";
}

std::string MeshProblem(const std::string& dir, std::uint64_t width, std::uint64_t height) {
  std::string obj;
  if (!ReadWhole(dir + "/heightmap.obj", obj)) return "heightmap.obj is missing";
  // Each cell holds 4 x 4 vertices. A 2 x 1 level gives 8 columns, 4 rows, 32 vertices and 2 * 7 *
  // 3 = 42 faces, two triangles per grid square.
  const std::uint64_t columns = width * 4;
  const std::uint64_t rows = height * 4;
  const std::uint64_t vertices = columns * rows;
  // An empty grid has no faces, and the guard keeps columns - 1 from wrapping.
  const std::uint64_t faces = columns > 0 && rows > 0 ? 2 * (columns - 1) * (rows - 1) : 0;

  TCrLfLines lines(obj);
  std::string_view line;
  // Fails both when the text has ended and when the line differs.
  auto line_is = [&](std::string_view want) { return lines.Next(line) && line == want; };
  if (!line_is("# TOVIK heightmap")) return "heightmap.obj: first line is not the comment";
  if (!line_is("mtllib heightmap.obj.mtl")) return "heightmap.obj: second line does not name the material file";
  // Positions lie between -0.2 x size and 0.2 x size, heights between 0 and
  // 2.55; texture coordinates between 0 and 1.
  const double extent = 0.2 * static_cast<double>(width > height ? width : height) + 0.001;
  double values[3];
  for (std::uint64_t i = 0; i < vertices; ++i) {
    if (!lines.Next(line)) return "heightmap.obj: fewer than " + std::to_string(vertices) + " v lines";
    // The comparisons are negated so that NaN is rejected along with out-of-range values.
    if (!ParseNumbers(line, "v", 3, values) || !(values[0] >= -extent && values[0] <= extent) ||
        !(values[1] >= 0.0 && values[1] <= 2.55 + 1e-6) || !(values[2] >= -extent && values[2] <= extent)) {
      return "heightmap.obj: bad vertex line '" + std::string(line) + "'";
    }
  }
  for (std::uint64_t i = 0; i < vertices; ++i) {
    if (!lines.Next(line)) return "heightmap.obj: fewer than " + std::to_string(vertices) + " vt lines";
    // The upper bound is exclusive here: a texture coordinate of exactly 1 fails.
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
  // Anything left over counts as text after the last face, whether complete lines or a tail
  // without CR LF.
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
    // A missing material file is reported directly; otherwise problem is still "" here.
    if (!ReadWhole(dir + "/heightmap.obj.mtl", material)) return "heightmap.obj.mtl is missing";
    if (material != MATERIAL_TEXT) return "heightmap.obj.mtl is not the fixed material text";
  }
  return problem;
}

bool IsStagedTemporary(const std::string& name) {
  static constexpr std::string_view MARK = ".vomesh-";
  // A staged temporary ends in ".tmp", an old file kept during a commit in
  // ".old".
  const bool end_known = name.ends_with(".tmp") || name.ends_with(".old");
  // Needs a leading dot, the mark after position 0, a known ending, and more characters than the
  // dot, mark and ending alone. ".heightmap.obj.vomesh-12-3.tmp" passes; ".vomesh-.tmp" has 13
  // characters and fails the length test.
  return name.size() > 1 + MARK.size() + 4 && name[0] == '.' && end_known && name.find(MARK, 1) != std::string::npos;
}

std::vector<std::string> StagedTemporaries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* folder = ::opendir(dir.c_str());
  // A folder that cannot be opened lists no names.
  if (folder == nullptr) return names;
  while (const dirent* entry = ::readdir(folder)) {
    if (IsStagedTemporary(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  // readdir gives no fixed order; sorting makes the lists comparable with ==.
  std::sort(names.begin(), names.end());
  return names;
}

std::uint64_t BytesHash(const void* bytes, std::size_t size) {
  // FNV-1a: each byte is XORed in and then multiplied by the 64-bit FNV prime, so zero bytes give
  // the offset basis.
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
