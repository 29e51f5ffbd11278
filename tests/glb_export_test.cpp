// The glTF export end to end: the GLB of a level against the classic outputs
// of the same level (every position an OBJ vertex, the same triangles facing
// up, the same texel under every triangle), the atlas's pages, the command
// line's options, and failures that must leave the output name alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "level_files.hpp"
#include "support/crlf_lines.hpp"
#include "support/exported_files.hpp"
#include "support/glb_reader.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"
#include "tovik_world.hpp"

namespace {

using levelfiles::THeightmapContents;
using levelfiles::TTextureRecord;
using testsupport::Bits;
using testsupport::EndedFatally;
using testsupport::FileExists;
using testsupport::IdentityMap;
using testsupport::NO_NAMES;
using testsupport::ProgramArgs;
using testsupport::RunVomesh;
using testsupport::Textures;
using testsupport::TGlbFile;
using testsupport::TLevelFiles;
using testsupport::TRgbPicture;
using testsupport::TTempDir;

std::vector<std::string> GlbArgs(const std::string& glb, const TLevelFiles& files) {
  std::vector<std::string> args = {"--glb", glb};
  for (const std::string& arg : ProgramArgs(files)) args.push_back(arg);
  return args;
}

TLevelFiles SampleLevel() {
  const std::string dir = std::string(VOMESH_SOURCE_DIR) + "/examples/sample/";
  return {dir + "level.hmp", dir + "level.bank", dir + "level.texmap"};
}

// make_level's level of the given arguments, written into `dir`.
TLevelFiles GeneratedLevel(const std::string& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all = args;
  all.push_back(dir);
  auto run = testsupport::RunProgram(MAKE_LEVEL_BINARY, all, dir);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return {dir + "/level.hmp", dir + "/level.bank", dir + "/level.texmap"};
}

float ParseFloat(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// heightmap.obj read back: positions, texture coordinates, faces (0-based).
struct TObjMesh {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::array<std::size_t, 3>> faces;
};

TObjMesh ReadObj(const std::string& path) {
  TObjMesh mesh;
  for (const std::string& line : testsupport::SplitCrLfLines(testsupport::ReadText(path))) {
    std::istringstream in(line);
    std::string kind, a, b, c;
    in >> kind >> a >> b >> c;
    if (kind == "v") mesh.positions.push_back({ParseFloat(a), ParseFloat(b), ParseFloat(c)});
    if (kind == "vt") mesh.uvs.push_back({ParseFloat(a), ParseFloat(b)});
    if (kind == "f") {
      // "n/n": the vertex and texture coordinate numbers are the same.
      mesh.faces.push_back({std::stoul(a) - 1, std::stoul(b) - 1, std::stoul(c) - 1});
    }
  }
  return mesh;
}

// The pixel under texture coordinates (u, v) of a picture, v = 0 at its top.
const std::uint8_t* TexelAt(const TRgbPicture& picture, double u, double v) {
  const auto x = static_cast<std::uint32_t>(std::floor(u * picture.width));
  const auto y = static_cast<std::uint32_t>(std::floor(v * picture.height));
  return picture.Pixel(std::min(x, picture.width - 1), std::min(y, picture.height - 1));
}

// What the comparison of a GLB with the classic outputs found.
struct TFaithfulness {
  std::size_t vertices = 0;           // GLB vertices, each found among the OBJ's
  std::size_t triangles = 0;          // GLB triangles, each an OBJ face
  std::size_t texels = 0;             // triangle centroids whose texels agree
  std::size_t exact_positions = 0;    // vertices whose node puts them on the OBJ's floats bit for bit
  std::uint32_t position_ulps = 0;    // the most units in the last place a coordinate is off the OBJ's
  double position_error = 0;          // the largest difference of a coordinate from the OBJ's
  double normal_error = 0;            // the largest difference of a component from the grid's normal
  std::vector<std::string> problems;  // the first few disagreements
  void Problem(const std::string& text) {
    if (problems.size() < 5) problems.push_back(text);
  }
};

// Units in the last place between two floats of the same sign.
std::uint32_t UlpsApart(float a, float b) {
  const std::uint32_t x = Bits(a), y = Bits(b);
  if ((x ^ y) >> 31) return a == b ? 0 : UINT32_MAX;
  return x > y ? x - y : y - x;
}

// How far the GLB may stray from the OBJ: the floats themselves, or, when
// quantized, one unit in the last place, and normals stored as the bytes
// nearest to the unit vector that the node's scale turns into the grid's
// normal. The scale is the same on every axis, so the stored bytes are the
// grid's unit normal, each component within half a step of 1 / 127.
struct TTolerance {
  std::uint32_t position_ulps;
  double normal;         // of each component of the normal a reader computes
  double normal_length;  // of the stored normal
  bool nearest_bytes;    // the stored normal is the nearest bytes to the exact one
};
constexpr TTolerance EXACT = {0, 1e-5, 1e-6, false};
constexpr TTolerance QUANTIZED = {1, 0.01, 0.01, true};

// A node's scale and translation, in floats; the GLB uses no rotation.
struct TNodeTransform {
  std::array<float, 3> scale = {1, 1, 1};
  std::array<float, 3> translation = {0, 0, 0};
};

TNodeTransform NodeTransform(const nlohmann::json& node) {
  TNodeTransform t;
  EXPECT_FALSE(node.contains("rotation") || node.contains("matrix")) << node.dump();
  for (int k = 0; k < 3; ++k) {
    if (node.contains("scale")) t.scale[k] = node.at("scale").at(k).get<float>();
    if (node.contains("translation")) t.translation[k] = node.at("translation").at(k).get<float>();
  }
  return t;
}

// The cell range a chunk node's name states: "cells x 0-31, y 32-63".
struct TCellRange {
  long long x_first = -1, x_last = -1, y_first = -1, y_last = -1;
};

TCellRange ParseChunkName(const std::string& name) {
  TCellRange range;
  int end = 0;
  if (std::sscanf(name.c_str(), "cells x %lld-%lld, y %lld-%lld%n", &range.x_first, &range.x_last, &range.y_first,
                  &range.y_last, &end) != 4 ||
      static_cast<std::size_t>(end) != name.size())
    return {};
  return range;
}

// Compares `glb_path` with level_tex.pnm and heightmap.obj in `classic_dir`,
// the level being `width` x `height` cells: the positions that the chunk
// nodes' transforms make of the stored ones, the normals that those
// transforms turn the stored ones into, the texture coordinates as
// fractions. Also checks that the chunk nodes cover every cell once, each
// drawing only the cells its name states.
TFaithfulness CompareWithClassicOutputs(const std::string& glb_path, const std::string& classic_dir, long long width,
                                        long long height, const TTolerance& tolerance) {
  TFaithfulness found;
  const TObjMesh obj = ReadObj(classic_dir + "/heightmap.obj");
  const TRgbPicture picture = testsupport::ReadPpm(classic_dir + "/level_tex.pnm");
  const long long columns = width * 4, rows = height * 4;
  // OBJ vertex i is grid point (i % columns, i / columns), at x = 0.1 * (X -
  // columns / 2) and z likewise: a position near it names the point.
  auto grid_point = [&](double x, double z) -> std::optional<std::size_t> {
    const long long X = std::llround(x * 10) + columns / 2, Y = std::llround(z * 10) + rows / 2;
    if (X < 0 || X >= columns || Y < 0 || Y >= rows) return std::nullopt;
    return static_cast<std::size_t>(Y * columns + X);
  };
  std::set<std::array<std::size_t, 3>> obj_faces;
  for (auto face : obj.faces) {
    std::sort(face.begin(), face.end());
    obj_faces.insert(face);
  }
  std::set<std::array<std::size_t, 3>> matched_faces;
  // Every copy of a grid point must carry the same normal.
  std::map<std::size_t, std::array<double, 3>> normal_of_point;
  // The surface's normal at OBJ vertex i, (-dy/dx, 1, -dy/dz) normalised,
  // from the neighbours' positions (the point itself where the grid ends).
  auto grid_normal = [&](std::size_t i) {
    const auto cols = static_cast<std::size_t>(columns);
    const std::size_t X = i % cols, Y = i / cols;
    const auto& left = obj.positions[i - (X > 0 ? 1 : 0)];
    const auto& right = obj.positions[i + (X + 1 < cols ? 1 : 0)];
    const auto& up = obj.positions[i - (Y > 0 ? cols : 0)];
    const auto& down = obj.positions[i + (Y + 1 < static_cast<std::size_t>(rows) ? cols : 0)];
    const double gx = -(double{right[1]} - left[1]) / (double{right[0]} - left[0]);
    const double gz = -(double{down[1]} - up[1]) / (double{down[2]} - up[2]);
    const double length = std::sqrt(gx * gx + 1 + gz * gz);
    return std::array<double, 3>{gx / length, 1 / length, gz / length};
  };
  // How many chunk nodes draw each cell.
  std::vector<int> chunks_of_cell(static_cast<std::size_t>(width * height), 0);

  const TGlbFile glb(glb_path);
  const nlohmann::json& json = glb.Json();
  // One scene of one node, "terrain", whose children are the chunks' nodes.
  const nlohmann::json& terrain = json.at("nodes").at(0);
  if (json.at("scenes").at(0).at("nodes") != nlohmann::json::array({0}) || terrain.at("name") != "terrain" ||
      terrain.contains("mesh") || NodeTransform(terrain).scale != std::array<float, 3>{1, 1, 1})
    found.Problem("the scene is not one node \"terrain\" without mesh or transform");
  if (terrain.at("children").size() + 1 != json.at("nodes").size())
    found.Problem("not every node is a child of \"terrain\"");

  for (std::size_t child : terrain.at("children").get<std::vector<std::size_t>>()) {
    const nlohmann::json& node = json.at("nodes").at(child);
    const TNodeTransform transform = NodeTransform(node);
    const std::string name = node.at("name");
    const TCellRange cells = ParseChunkName(name);
    if (cells.x_first < 0 || cells.x_first > cells.x_last || cells.x_last >= width || cells.y_first > cells.y_last ||
        cells.y_last >= height || cells.x_last - cells.x_first >= 32 || cells.y_last - cells.y_first >= 32) {
      found.Problem("chunk node named \"" + name + "\"");
      continue;
    }
    for (long long y = cells.y_first; y <= cells.y_last; ++y) {
      for (long long x = cells.x_first; x <= cells.x_last; ++x)
        ++chunks_of_cell[static_cast<std::size_t>(y * width + x)];
    }
    // Grid points the chunk's cells have: level cell row y is picture cell
    // row height - 1 - y, whose grid rows grow with z.
    const long long X_first = cells.x_first * 4, X_last = std::min(cells.x_last * 4 + 4, columns - 1);
    const long long Y_first = (height - 1 - cells.y_last) * 4,
                    Y_last = std::min((height - cells.y_first) * 4, rows - 1);

    for (const nlohmann::json& primitive : json.at("meshes").at(node.at("mesh").get<std::size_t>()).at("primitives")) {
      const auto& attributes = primitive.at("attributes");
      const std::size_t position_accessor = attributes.at("POSITION");
      const std::vector<double> stored = glb.Accessor(position_accessor);
      const std::vector<double> normals = glb.Accessor(attributes.at("NORMAL"));
      const std::vector<double> uvs = glb.Accessor(attributes.at("TEXCOORD_0"));
      const nlohmann::json& index_accessor = json.at("accessors").at(primitive.at("indices").get<std::size_t>());
      const std::vector<double> indices = glb.Accessor(primitive.at("indices"));
      const nlohmann::json& material = json.at("materials").at(primitive.at("material").get<std::size_t>());
      const std::size_t texture = material.at("pbrMetallicRoughness").at("baseColorTexture").at("index");
      const TRgbPicture page = glb.Image(json.at("textures").at(texture).at("source"));
      const std::size_t count = stored.size() / 3;

      // The accessor's bounds are the stored values' own.
      for (int axis = 0; axis < 3; ++axis) {
        double low = INFINITY, high = -INFINITY;
        for (std::size_t i = 0; i < count; ++i) {
          low = std::min(low, stored[3 * i + axis]);
          high = std::max(high, stored[3 * i + axis]);
        }
        const nlohmann::json& accessor = json.at("accessors").at(position_accessor);
        // Floats or integers, both exact in a float.
        if (accessor.at("min").at(axis).get<float>() != static_cast<float>(low) ||
            accessor.at("max").at(axis).get<float>() != static_cast<float>(high))
          found.Problem("bounds of accessor " + std::to_string(position_accessor) + " on axis " + std::to_string(axis));
      }
      // 16-bit corners, none of them 65535 (a primitive restart), each a vertex.
      if (index_accessor.at("componentType") != 5123) found.Problem("indices of " + name + " are not 16-bit");
      for (double index : indices) {
        if (index >= static_cast<double>(count) || index == 65535) {
          found.Problem("index " + std::to_string(index) + " in " + name);
          break;
        }
      }

      // Positions as a reader computes them: scale * q + translation, in floats.
      std::vector<double> positions(stored.size());
      std::vector<std::size_t> point(count);  // the OBJ vertex of each GLB vertex
      for (std::size_t i = 0; i < count; ++i) {
        std::array<float, 3> p;
        for (int k = 0; k < 3; ++k) {
          const float scaled = transform.scale[k] * static_cast<float>(stored[3 * i + k]);
          p[k] = scaled + transform.translation[k];
          positions[3 * i + k] = p[k];
        }
        const auto at = grid_point(p[0], p[2]);
        if (!at) {
          found.Problem("GLB vertex " + std::to_string(i) + " lies off the grid");
          continue;
        }
        point[i] = *at;
        const auto& expected = obj.positions[*at];
        std::uint32_t ulps = 0;
        for (int k = 0; k < 3; ++k) {
          ulps = std::max(ulps, UlpsApart(p[k], expected[k]));
          found.position_error = std::max(found.position_error, std::abs(double{p[k]} - expected[k]));
        }
        found.position_ulps = std::max(found.position_ulps, ulps);
        if (ulps == 0) ++found.exact_positions;
        if (ulps > tolerance.position_ulps) {
          found.Problem("GLB vertex " + std::to_string(i) + " is " + std::to_string(ulps) +
                        " units off its OBJ vertex");
          continue;
        }
        const long long X = static_cast<long long>(*at) % columns, Y = static_cast<long long>(*at) / columns;
        if (X < X_first || X > X_last || Y < Y_first || Y > Y_last)
          found.Problem("vertex of grid point (" + std::to_string(X) + ", " + std::to_string(Y) + ") in " + name);

        // A reader turns normals with the inverse transpose of the scale and
        // normalises them.
        const double stored_length =
            std::sqrt(normals[3 * i] * normals[3 * i] + normals[3 * i + 1] * normals[3 * i + 1] +
                      normals[3 * i + 2] * normals[3 * i + 2]);
        if (std::abs(stored_length - 1) > tolerance.normal_length)
          found.Problem("normal of vertex " + std::to_string(i) + " is no unit vector");
        std::array<double, 3> n;
        for (int k = 0; k < 3; ++k) n[k] = normals[3 * i + k] / transform.scale[k];
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& c : n) c /= length;
        if (!(n[1] > 0)) found.Problem("normal of vertex " + std::to_string(i) + " points down");
        const std::array<double, 3> expected_normal = grid_normal(*at);
        if (tolerance.nearest_bytes) {
          // The vector along grid normal * scale, which the inverse
          // transpose of the scale turns back into the grid normal.
          std::array<double, 3> exact;
          for (int k = 0; k < 3; ++k) exact[k] = expected_normal[k] * transform.scale[k];
          const double exact_length = std::sqrt(exact[0] * exact[0] + exact[1] * exact[1] + exact[2] * exact[2]);
          for (int k = 0; k < 3; ++k) {
            const double want = 127 * exact[k] / exact_length, got = 127 * normals[3 * i + k];
            // 1e-3 for the floats the grid normal was computed in; y stays
            // at least 1 so that no normal lies flat.
            if (std::abs(got - want) > 0.5 + 1e-3 && !(k == 1 && got == 1 && want < 1)) {
              found.Problem("stored normal of vertex " + std::to_string(i) + " is not the nearest bytes");
              break;
            }
          }
        }
        for (int k = 0; k < 3; ++k)
          found.normal_error = std::max(found.normal_error, std::abs(n[k] - expected_normal[k]));
        for (int k = 0; k < 3; ++k) {
          if (std::abs(n[k] - expected_normal[k]) > tolerance.normal) {
            found.Problem("normal of vertex " + std::to_string(i) + " is not the height grid's");
            break;
          }
        }
        const auto [known, added] = normal_of_point.try_emplace(*at, n);
        if (!added && known->second != n)
          found.Problem("copies of OBJ vertex " + std::to_string(*at) + " differ in normal");
        ++found.vertices;
      }

      for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::array<std::size_t, 3> corner = {static_cast<std::size_t>(indices[t]),
                                             static_cast<std::size_t>(indices[t + 1]),
                                             static_cast<std::size_t>(indices[t + 2])};
        if (corner[0] >= count || corner[1] >= count || corner[2] >= count) continue;  // reported above
        // Wound counter-clockwise seen from +y: the normal (b - a) x (c - a) points up.
        auto p = [&](int k, int axis) { return positions[3 * corner[k] + axis]; };
        const double up = (p(2, 0) - p(0, 0)) * (p(1, 2) - p(0, 2)) - (p(1, 0) - p(0, 0)) * (p(2, 2) - p(0, 2));
        if (!(up > 0)) found.Problem("triangle " + std::to_string(t / 3) + " faces down");

        std::array<std::size_t, 3> face = {point[corner[0]], point[corner[1]], point[corner[2]]};
        std::sort(face.begin(), face.end());
        if (obj_faces.count(face) == 0 || !matched_faces.insert(face).second) {
          found.Problem("triangle " + std::to_string(t / 3) + " is not an OBJ face of its own");
          continue;
        }
        ++found.triangles;

        double glb_u = 0, glb_v = 0, obj_u = 0, obj_v = 0;
        for (int k = 0; k < 3; ++k) {
          glb_u += uvs[2 * corner[k]] / 3;
          glb_v += uvs[2 * corner[k] + 1] / 3;
          obj_u += double{obj.uvs[face[k]][0]} / 3;
          obj_v += double{obj.uvs[face[k]][1]} / 3;
        }
        if (std::memcmp(TexelAt(page, glb_u, glb_v), TexelAt(picture, obj_u, obj_v), 3) != 0) {
          found.Problem("texel under triangle " + std::to_string(t / 3));
          continue;
        }
        ++found.texels;
      }
    }
  }
  if (matched_faces.size() != obj_faces.size())
    found.Problem(std::to_string(obj_faces.size() - matched_faces.size()) + " OBJ faces missing from the GLB");
  const auto cell_count = [&](int n) { return std::count(chunks_of_cell.begin(), chunks_of_cell.end(), n); };
  if (cell_count(1) != width * height)
    found.Problem(std::to_string(cell_count(0)) + " cells in no chunk node, " +
                  std::to_string(width * height - cell_count(0) - cell_count(1)) + " in more than one");
  return found;
}

// The GLB of a level as TWorld::ExportToGLB writes it with `settings`.
void ExportGlb(const TLevelFiles& files, const std::string& glb_path, const vomesh::TGlbSettings& settings) {
  vomesh::TWorld world;
  world.LoadFromFiles(files.hmp, files.bank, files.map);
  world.ExportToGLB(glb_path, settings);
}

struct TLevelCase {
  const char* name;
  std::function<TLevelFiles(const std::string& dir)> make;
  long long width, height;
  std::size_t pages;
};

vomesh::TGlbSettings Linear() {
  vomesh::TGlbSettings settings;
  settings.filter = vomesh::TGlbSettings::TFilter::LINEAR;
  return settings;
}

vomesh::TGlbSettings Quantized() {
  vomesh::TGlbSettings settings;
  settings.quantize = true;
  return settings;
}

struct TSettingsCase {
  const char* name;
  vomesh::TGlbSettings settings;
  int mag_filter, min_filter;  // the sampler's
  TTolerance tolerance;
};
const std::vector<TSettingsCase> SETTINGS_CASES = {
    {"default", {}, 9728, 9986, EXACT},              // NEAREST, NEAREST_MIPMAP_LINEAR
    {"filter linear", Linear(), 9729, 9987, EXACT},  // LINEAR, LINEAR_MIPMAP_LINEAR
    {"quantize", Quantized(), 9728, 9986, QUANTIZED},
};

// Each level is a test of its own, so that CTest runs them side by side.
const std::vector<TLevelCase> DIFFERENTIAL_LEVELS = {
    {"sample", [](const std::string&) { return SampleLevel(); }, 24, 16, 1},
    // Three chunk columns, the last 6 cells wide; two chunk rows.
    {"wider than high",
     [](const std::string& dir) {
       return GeneratedLevel(dir, {"70", "37", "7"});
     },
     70, 37, 1},
    {"higher than wide",
     [](const std::string& dir) {
       return GeneratedLevel(dir, {"3", "40", "2"});
     },
     3, 40, 1},
    {"one cell",
     [](const std::string& dir) {
       return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(1, 1, 1), Textures(1), {0, 0});
     },
     1, 1, 1},
    {"one row",
     [](const std::string& dir) {
       return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(6, 1, 3), Textures(3), IdentityMap(4));
     },
     6, 1, 1},
    // More textures than a 4096 x 4096 page has slots for (1,024): chunks
    // with cells on both pages.
    {"two atlas pages",
     [](const std::string& dir) {
       return GeneratedLevel(dir, {"--textures", "1100", "40", "30", "11"});
     },
     40, 30, 2},
};

class GlbExportOfEachLevel : public ::testing::TestWithParam<TLevelCase> {};

TEST_P(GlbExportOfEachLevel, MatchesTheClassicOutputsOfTheSameLevel) {
  const TLevelCase& level = GetParam();
  TTempDir inputs, classic;
  const TLevelFiles files = level.make(inputs.path());
  ASSERT_EQ(RunVomesh(ProgramArgs(files), classic.path()).exit_status, 0);
  const TObjMesh obj = ReadObj(classic / "heightmap.obj");
  for (const TSettingsCase& setting : SETTINGS_CASES) {
    SCOPED_TRACE(std::string(level.name) + ", " + setting.name);
    TTempDir dir;
    ExportGlb(files, dir / "level.glb", setting.settings);

    const TFaithfulness found =
        CompareWithClassicOutputs(dir / "level.glb", classic.path(), level.width, level.height, setting.tolerance);
    // What was compared, shown with any failure below.
    std::ostringstream summary;
    summary << found.vertices << " GLB vertices on OBJ vertices (" << found.exact_positions
            << " exactly, the rest within " << found.position_ulps << " ulp, " << found.position_error
            << " at most), normals within " << found.normal_error << ", " << found.triangles
            << " triangles facing up, each an OBJ face, " << found.texels << " centroid texels equal";
    SCOPED_TRACE(summary.str());
    for (const std::string& problem : found.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(found.triangles, obj.faces.size());
    EXPECT_EQ(found.texels, obj.faces.size());
    const nlohmann::json json = TGlbFile(dir / "level.glb").Json();
    EXPECT_EQ(json.at("images").size(), level.pages);
    const nlohmann::json& sampler = json.at("samplers").at(0);
    EXPECT_EQ(sampler.at("magFilter"), setting.mag_filter);
    EXPECT_EQ(sampler.at("minFilter"), setting.min_filter);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, GlbExportOfEachLevel, ::testing::ValuesIn(DIFFERENTIAL_LEVELS),
                         [](const ::testing::TestParamInfo<TLevelCase>& level_case) {
                           std::string name = level_case.param.name;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// Quantized x and z count tenths of grid steps from the middle of the grid;
// beyond 1,600 grid steps (levels of more than 799 cells a side) a chunk counts from
// a translation of its node instead, so that every value fits in 16 bits
// and lands within a unit in the last place of the OBJ's coordinate, which
// is then large.
TEST(GlbQuantized, ChunksFarFromTheMiddleCountFromATranslation) {
  struct TCase {
    const char* what;
    std::uint16_t width, height;
    int axis;  // 0 for x, 2 for z
  };
  // 33,200 grid points along the long axis, 16,600 each side of the middle.
  const std::vector<TCase> cases = {{"wide", 8300, 1, 0}, {"high", 1, 8300, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const TLevelFiles files =
        testsupport::WriteLevel(dir.path(), testsupport::OneTileLevel(c.width, c.height), Textures(1), {0, 0});
    ExportGlb(files, dir / "level.glb", Quantized());
    const TGlbFile glb(dir / "level.glb");
    const nlohmann::json& json = glb.Json();
    const long long points = 4 * std::max(c.width, c.height);  // along the long axis
    std::set<long long> seen;                                  // grid points along it
    std::set<float> translations;
    for (std::size_t n = 1; n < json.at("nodes").size(); ++n) {
      const nlohmann::json& node = json.at("nodes").at(n);
      const TNodeTransform transform = NodeTransform(node);
      translations.insert(transform.translation[c.axis]);
      for (const auto& primitive : json.at("meshes").at(node.at("mesh").get<std::size_t>()).at("primitives")) {
        const std::vector<double> stored = glb.Accessor(primitive.at("attributes").at("POSITION"));
        for (std::size_t i = c.axis; i < stored.size(); i += 3) {
          const float position =
              transform.scale[c.axis] * static_cast<float>(stored[i]) + transform.translation[c.axis];
          const long long steps = std::llround(position * 10.0);
          const auto expected = static_cast<float>(static_cast<double>(steps) * 0.1);
          ASSERT_LE(UlpsApart(position, expected), 1u) << position << " for " << expected << " in " << node.at("name");
          seen.insert(steps + points / 2);
        }
      }
    }
    // Both ends of the level count from a translation, and every grid point
    // is drawn.
    // Chunks count from multiples of 1,600 grid steps (160 units), up to
    // 10 of them each side of the middle.
    std::set<float> multiples;
    for (int k = -10; k <= 10; ++k) multiples.insert(160.0f * static_cast<float>(k));
    EXPECT_EQ(translations, multiples);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(points));
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), points - 1);
  }
}

TEST(GlbExport, WritesOnlyItsOwnFileWithTheUsualProgressLines) {
  TTempDir inputs, classic, dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const auto classic_run = RunVomesh(ProgramArgs(files), classic.path());
  const auto run = RunVomesh(GlbArgs("terrain.glb", files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, classic_run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testsupport::NamesIn(dir.path()), std::vector<std::string>{"terrain.glb"});

  // Identical runs write identical files.
  TTempDir again;
  ASSERT_EQ(RunVomesh(GlbArgs("terrain.glb", files), again.path()).exit_status, 0);
  EXPECT_EQ(testsupport::FileHash(dir / "terrain.glb"), testsupport::FileHash(again / "terrain.glb"));
}

TEST(GlbExport, DocumentNamesTheProgramAndItsMaterialsAreRoughAndNotMetallic) {
  TTempDir inputs, dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
  const nlohmann::json json = TGlbFile(dir / "level.glb").Json();
  EXPECT_EQ(json.at("asset").at("version"), "2.0");
  EXPECT_TRUE(json.at("asset").at("generator").get<std::string>().starts_with("vomesh "));
  for (const auto& material : json.at("materials")) {
    EXPECT_EQ(material.at("pbrMetallicRoughness").at("metallicFactor"), 0);
    EXPECT_EQ(material.at("pbrMetallicRoughness").at("roughnessFactor"), 1);
    EXPECT_FALSE(material.value("doubleSided", false));
  }
  const auto& primitive = json.at("meshes").at(0).at("primitives").at(0);
  const auto& position = json.at("accessors").at(primitive.at("attributes").at("POSITION").get<std::size_t>());
  // x runs from -0.2 * 7 to 0.2 * 7 - 0.1, z from -0.2 * 3 to 0.2 * 3 - 0.1.
  EXPECT_EQ(position.at("min").at(0).get<float>(), -1.4f);
  EXPECT_EQ(position.at("max").at(0).get<float>(), 1.3f);
  EXPECT_EQ(position.at("min").at(2).get<float>(), -0.6f);
  EXPECT_EQ(position.at("max").at(2).get<float>(), 0.5f);
}

// The terrain node states the level's size, the grid's spacing and the
// scale of the terrain files' heights; each chunk node its first cell (the
// least column and row of its name) and the first sample of its grid in the
// terrain files, whose rows begin at the level's last cell row. 70 x 37
// cells: three chunk columns and two rows, the last ones partial.
TEST(GlbExport, ExtrasStateTheLevelAndEachChunksFirstCell) {
  TTempDir inputs, dir;
  const TLevelFiles files =
      testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(70, 37, 1), testsupport::Textures(1), {0});
  ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
  const nlohmann::json json = TGlbFile(dir / "level.glb").Json();
  const nlohmann::json expected = {{"width_in_cells", 70},     {"height_in_cells", 37}, {"width_in_samples", 280},
                                   {"height_in_samples", 148}, {"sample_spacing", 0.1}, {"height_scale", 1.0 / 25700},
                                   {"height_offset", 0}};
  EXPECT_EQ(json.at("nodes").at(0).at("extras"), expected);
  const auto& nodes = json.at("nodes");
  ASSERT_EQ(nodes.size(), 7u);
  std::set<std::pair<long long, long long>> first_cells;
  for (std::size_t n = 1; n < nodes.size(); ++n) {
    const TCellRange range = ParseChunkName(nodes[n].at("name"));
    const auto& extras = nodes[n].at("extras");
    EXPECT_EQ(extras.at("first_cell"), nlohmann::json({range.x_first, range.y_first})) << nodes[n].at("name");
    // Sample row 0 holds cell row 36; the chunk's first sample row lies
    // under its greatest cell row.
    EXPECT_EQ(extras.at("first_sample"), nlohmann::json({4 * range.x_first, 4 * (36 - range.y_last)}))
        << nodes[n].at("name");
    first_cells.insert({range.x_first, range.y_first});
  }
  EXPECT_EQ(first_cells,
            (std::set<std::pair<long long, long long>>{{0, 0}, {32, 0}, {64, 0}, {0, 32}, {32, 32}, {64, 32}}));
}

// Tools that keep imported materials as files named after them mix up the
// pictures of levels whose materials share a name: names follow the picture.
TEST(GlbExport, MaterialNamesDifferWhereThePicturesDiffer) {
  auto material_name = [](const std::vector<TTextureRecord>& textures) {
    TTempDir inputs, dir;
    const TLevelFiles files =
        testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(7, 3, 2), textures, {0, 1});
    EXPECT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
    return TGlbFile(dir / "level.glb").Json().at("materials").at(0).at("name").get<std::string>();
  };
  const std::string first = material_name(Textures(2));
  EXPECT_TRUE(first.starts_with("atlas page 1 ")) << first;
  EXPECT_EQ(material_name(Textures(2)), first);
  EXPECT_NE(material_name({testsupport::DistinctTexture(0), testsupport::DistinctTexture(2)}), first);
}

// A texture of 4 x 4 bands: texture columns 0, 1 to 31, 32 to 62 and 63
// across, rows likewise down, band (i across, j down) in palette entry
// BAND_ENTRY[j][i] of DistinctTexture(t)'s palette. No two bands share a
// colour, the edge rows and columns are bands of their own, and no flip or
// transpose maps the bands onto themselves.
constexpr int BAND_ENTRY[4][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 15}};

TTextureRecord BandTexture(int t) {
  auto band = [](int p) { return p == 0 ? 0 : p <= 31 ? 1 : p <= 62 ? 2 : 3; };
  TTextureRecord record = testsupport::DistinctTexture(t);
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      levelfiles::SetPixel(record, column, row, static_cast<std::uint8_t>(BAND_ENTRY[band(row)][band(column)]));
    }
  }
  return record;
}

// Slots of 128 pixels: the texture in the middle, its edge pixels repeated 32
// times all round, so filtering never reaches a neighbour's pixels. Across a
// slot, the bands of a BandTexture cover pixels 0 to 32 (32 copies of column
// 0, then column 0 itself), 33 to 63, 64 to 94 and 95 to 127; down a slot
// likewise. Slots past the last texture are black.
TEST(GlbAtlas, EveryTextureSitsInItsSlotWithItsEdgesRepeatedAround) {
  auto slot_band = [](std::uint32_t p) { return p <= 32 ? 0 : p <= 63 ? 1 : p <= 94 ? 2 : 3; };
  TTempDir inputs, dir;
  const std::vector<TTextureRecord> textures = {BandTexture(0), BandTexture(1), BandTexture(2),
                                                testsupport::DistinctTexture(3)};
  // Four cells, textures 2, 0, 2, 3: three slots, in order of first use, on
  // a page of two columns and two rows.
  THeightmapContents level = testsupport::OneTileLevel(4, 1);
  level.tiles.resize(3);
  level.tiles[0].texture_index = 2;
  level.tiles[1].texture_index = 0;
  level.tiles[2].texture_index = 3;
  level.cells = {0, 1, 0, 2};
  const TLevelFiles files = testsupport::WriteLevel(inputs.path(), level, textures, IdentityMap(4));
  ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
  const TGlbFile glb(dir / "level.glb");
  const TRgbPicture page = glb.Image(0);
  ASSERT_EQ(page.width, 256u);
  ASSERT_EQ(page.height, 256u);
  // Slots 0 and 1, the top row: band textures 2 and 0.
  const int slot_texture[2] = {2, 0};
  for (int slot = 0; slot < 2; ++slot) {
    const TTextureRecord& record = textures[static_cast<std::size_t>(slot_texture[slot])];
    for (std::uint32_t y = 0; y < 128; ++y) {
      for (std::uint32_t x = 0; x < 128; ++x) {
        const int entry = BAND_ENTRY[slot_band(y)][slot_band(x)];
        ASSERT_EQ(std::memcmp(page.Pixel(static_cast<std::uint32_t>(slot) * 128 + x, y), &record.palette[3 * entry], 3),
                  0)
            << "slot " << slot << " pixel (" << x << ", " << y << ")";
      }
    }
  }
  // Slot 2, bottom left: texture 3 pixel for pixel from (32, 160) on.
  for (int row = 0; row < 64; ++row) {
    for (int column = 0; column < 64; ++column) {
      const auto expected = testsupport::ExpectedPixel(textures[3], column, row);
      ASSERT_EQ(std::memcmp(page.Pixel(static_cast<std::uint32_t>(32 + column), static_cast<std::uint32_t>(160 + row)),
                            expected.data(), 3),
                0)
          << "texture pixel (" << column << ", " << row << ")";
    }
  }
  // Slot 3, bottom right: no texture.
  for (std::uint32_t y = 128; y < 256; ++y) {
    for (std::uint32_t x = 128; x < 256; ++x) {
      const std::uint8_t* pixel = page.Pixel(x, y);
      ASSERT_TRUE(pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0) << "pixel (" << x << ", " << y << ")";
    }
  }
}

// The 1,025th texture starts a second page, and every page is some
// primitive's material (texture_atlas_test.cpp has the page sizes of other
// texture counts).
TEST(GlbAtlas, The1025thTextureStartsASecondPage) {
  const int count = 1025;
  TTempDir inputs, dir;
  // One cell per texture, one row.
  THeightmapContents level = testsupport::DistinctCellsLevel(static_cast<std::uint16_t>(count), 1, count);
  const TLevelFiles files = testsupport::WriteLevel(inputs.path(), level, Textures(count), IdentityMap(count + 1));
  ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
  const TGlbFile glb(dir / "level.glb");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  for (std::size_t i = 0; i < glb.Json().at("images").size(); ++i) {
    const TRgbPicture page = glb.Image(i);
    sizes.emplace_back(page.width, page.height);
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{4096, 4096}, {128, 128}};
  EXPECT_EQ(sizes, expected);
  std::set<std::size_t> materials;
  for (const auto& mesh : glb.Json().at("meshes")) {
    for (const auto& primitive : mesh.at("primitives")) materials.insert(primitive.at("material").get<std::size_t>());
  }
  EXPECT_EQ(materials.size(), expected.size());
}

TEST(GlbExport, EmptyLevelGivesADocumentWithoutMesh) {
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteLevel(dir.path(), THeightmapContents{}, {}, {});
  const auto run = RunVomesh(GlbArgs("level.glb", files), dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, "world loaded\r\ntile size: 0x0\r\nworld exported\r\n");
  const TGlbFile glb(dir / "level.glb");
  EXPECT_FALSE(glb.Json().contains("meshes"));
  EXPECT_EQ(glb.BinaryLength(), 0u);
}

TEST(GlbFailures, FailedExportKeepsTheEarlierFileAndLeavesNoTemporary) {
  TTempDir inputs;
  const TLevelFiles good = testsupport::WriteSevenByThreeLevel(inputs.path());
  // Cell 3 names tile 40 of a table of 21.
  THeightmapContents dangling = testsupport::DistinctCellsLevel(7, 3, 2);
  dangling.cells[3] = 40;
  TTempDir bad_inputs;
  const TLevelFiles bad = testsupport::WriteLevel(bad_inputs.path(), dangling, testsupport::TwoTextures(), {0, 1});

  struct TCase {
    const char* what;
    TLevelFiles files;
    testsupport::TRunOptions options;
    const char* report;
  };
  testsupport::TRunOptions small_files;
  small_files.file_size_limit = 4096;
  const std::vector<TCase> cases = {
      {"index outside its table", bad, {}, "EInOutError: Invalid input"},
      {"file-size limit", good, small_files, "EInOutError: Disk Full"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    testsupport::WriteText(dir / "level.glb", "earlier");
    const auto run = RunVomesh(GlbArgs("level.glb", c.files), dir.path(), c.options);
    EXPECT_TRUE(EndedFatally(run, c.report));
    EXPECT_EQ(testsupport::ReadText(dir / "level.glb"), "earlier");
    EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
  }

  // --glb naming a folder writes <heightmap name>.glb into it; a folder of
  // that name in the way ends the run.
  TTempDir dir;
  std::filesystem::create_directories(dir / "out/level.glb");
  EXPECT_TRUE(EndedFatally(RunVomesh(GlbArgs("out", good), dir.path()), "EInOutError: Access denied"));
}

#ifndef VOMESH_SANITIZED_TESTS  // levels of 4 and 7 million cells take too long under the sanitizers
// A GLB states its lengths in 32 bits: a level whose file would pass 4 GiB
// ends before the file is created, with or without quantization.
TEST(GlbFailures, LevelTooLargeForAGlbEndsBeforeWriting) {
  struct TCase {
    const char* what;
    int side;  // cells
    vomesh::TGlbSettings settings;
    // The vertices (5 x 5 per cell, fewer in the last row and column) and
    // 16-bit triangle corners: the file takes these bytes and the pictures,
    // the JSON and the headers.
    std::uint64_t mesh_bytes;
  };
  const std::vector<TCase> cases = {
      // 10,499^2 vertices of 32 bytes, 2 x 8,399^2 triangles.
      {"floats", 2100, {}, 10499ull * 10499 * 32 + 2ull * 8399 * 8399 * 3 * 2},
      // 13,499^2 vertices of 16 bytes, 2 x 10,799^2 triangles.
      {"quantized", 2700, Quantized(), 13499ull * 13499 * 16 + 2ull * 10799 * 10799 * 3 * 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const auto side = static_cast<std::uint16_t>(c.side);
    const TLevelFiles files =
        testsupport::WriteLevel(dir.path(), testsupport::OneTileLevel(side, side), Textures(1), {0, 0});
    const vomesh::TRunError error = testsupport::ExpectRaised([&] { ExportGlb(files, dir / "level.glb", c.settings); });
    EXPECT_EQ(error.class_name, std::string("ERangeError"));
    const std::string size = std::to_string(c.side) + " x " + std::to_string(c.side);
    const std::string lead = "the glTF binary of a " + size + " level would take ";
    ASSERT_TRUE(error.detail.starts_with(lead)) << error.detail;
    EXPECT_TRUE(error.detail.ends_with(" bytes; a GLB file holds at most 4 GiB")) << error.detail;
    const std::uint64_t stated = std::stoull(error.detail.substr(lead.size()));
    EXPECT_GT(stated, std::uint64_t{UINT32_MAX});
    EXPECT_GT(stated, c.mesh_bytes);
    EXPECT_LT(stated, c.mesh_bytes + 16'000'000) << "the pictures, the JSON and the padding take far less than 16 MB";
    EXPECT_FALSE(FileExists(dir / "level.glb"));
    EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
  }
}
#endif

}  // namespace
