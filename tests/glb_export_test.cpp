// The glTF export end to end: the GLB of a level against the classic outputs
// of the same level (every position an OBJ vertex, the same triangles facing
// up, the same texel under every triangle), the atlas's pages, the command
// line's options, and failures that must leave the output name alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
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

namespace {

using levelfiles::THeightmapSpec;
using levelfiles::TTextureRecord;
using testsupport::EndedFatally;
using testsupport::FileExists;
using testsupport::ProgramArgs;
using testsupport::RunVomesh;
using testsupport::TGlbFile;
using testsupport::TLevelFiles;
using testsupport::TRgbPicture;
using testsupport::TTempDir;

const std::vector<std::string> NO_NAMES;

std::vector<TTextureRecord> Textures(int n) {
  std::vector<TTextureRecord> records;
  for (int t = 0; t < n; ++t) records.push_back(testsupport::DistinctTexture(t));
  return records;
}

std::vector<std::int32_t> IdentityMap(int n) {
  std::vector<std::int32_t> map;
  for (int k = 0; k < n; ++k) map.push_back(k);
  return map;
}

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

std::uint32_t Bits(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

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
  std::size_t vertices = 0;   // GLB vertices, each found among the OBJ's
  std::size_t triangles = 0;  // GLB triangles, each an OBJ face
  std::size_t texels = 0;     // triangle centroids whose texels agree
  std::vector<std::string> problems;  // the first few disagreements
  void Problem(const std::string& text) {
    if (problems.size() < 5) problems.push_back(text);
  }
};

// Compares `glb_path` with level_tex.pnm and heightmap.obj in `classic_dir`.
TFaithfulness CompareWithClassicOutputs(const std::string& glb_path, const std::string& classic_dir) {
  TFaithfulness found;
  const TObjMesh obj = ReadObj(classic_dir + "/heightmap.obj");
  const TRgbPicture picture = testsupport::ReadPpm(classic_dir + "/level_tex.pnm");
  // OBJ vertices by their x and z, which no two of them share.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> obj_vertex;
  for (std::size_t i = 0; i < obj.positions.size(); ++i)
    obj_vertex[{Bits(obj.positions[i][0]), Bits(obj.positions[i][2])}] = i;
  std::set<std::array<std::size_t, 3>> obj_faces;
  for (auto face : obj.faces) {
    std::sort(face.begin(), face.end());
    obj_faces.insert(face);
  }
  std::set<std::array<std::size_t, 3>> matched_faces;
  // Every copy of a grid point must carry the same normal.
  std::map<std::size_t, std::array<float, 3>> normal_of_point;
  // The grid's columns: the OBJ vertices of its first row share their z.
  std::size_t columns = 0;
  while (columns < obj.positions.size() && obj.positions[columns][2] == obj.positions[0][2]) ++columns;
  const std::size_t rows = columns == 0 ? 0 : obj.positions.size() / columns;
  // The surface's normal at OBJ vertex i, (-dy/dx, 1, -dy/dz) normalised,
  // from the neighbours' positions (the point itself where the grid ends).
  auto grid_normal = [&](std::size_t i) {
    const std::size_t X = i % columns, Y = i / columns;
    const auto& left = obj.positions[i - (X > 0 ? 1 : 0)];
    const auto& right = obj.positions[i + (X + 1 < columns ? 1 : 0)];
    const auto& up = obj.positions[i - (Y > 0 ? columns : 0)];
    const auto& down = obj.positions[i + (Y + 1 < rows ? columns : 0)];
    const double gx = -(double{right[1]} - left[1]) / (double{right[0]} - left[0]);
    const double gz = -(double{down[1]} - up[1]) / (double{down[2]} - up[2]);
    const double length = std::sqrt(gx * gx + 1 + gz * gz);
    return std::array<double, 3>{gx / length, 1 / length, gz / length};
  };

  const TGlbFile glb(glb_path);
  const nlohmann::json& json = glb.Json();
  for (const nlohmann::json& primitive : json.at("meshes").at(0).at("primitives")) {
    const auto& attributes = primitive.at("attributes");
    const std::vector<double> positions = glb.Accessor(attributes.at("POSITION"));
    const std::vector<double> normals = glb.Accessor(attributes.at("NORMAL"));
    const std::vector<double> uvs = glb.Accessor(attributes.at("TEXCOORD_0"));
    const std::vector<double> indices = glb.Accessor(primitive.at("indices"));
    const nlohmann::json& material = json.at("materials").at(primitive.at("material").get<std::size_t>());
    const std::size_t texture = material.at("pbrMetallicRoughness").at("baseColorTexture").at("index");
    const TRgbPicture page = glb.Image(json.at("textures").at(texture).at("source"));

    const std::size_t count = positions.size() / 3;
    std::vector<std::size_t> point(count);  // the OBJ vertex of each GLB vertex
    for (std::size_t i = 0; i < count; ++i) {
      const auto x = static_cast<float>(positions[3 * i]);
      const auto y = static_cast<float>(positions[3 * i + 1]);
      const auto z = static_cast<float>(positions[3 * i + 2]);
      const auto at = obj_vertex.find({Bits(x), Bits(z)});
      if (at == obj_vertex.end() || Bits(obj.positions[at->second][1]) != Bits(y)) {
        found.Problem("GLB vertex " + std::to_string(i) + " is no OBJ vertex");
        continue;
      }
      point[i] = at->second;
      const std::array<float, 3> n = {static_cast<float>(normals[3 * i]), static_cast<float>(normals[3 * i + 1]),
                                      static_cast<float>(normals[3 * i + 2])};
      const double length = std::sqrt(double{n[0]} * n[0] + double{n[1]} * n[1] + double{n[2]} * n[2]);
      if (!(n[1] > 0) || std::abs(length - 1) > 1e-6) found.Problem("normal of vertex " + std::to_string(i));
      const std::array<double, 3> expected = grid_normal(at->second);
      for (int k = 0; k < 3; ++k) {
        if (std::abs(n[k] - expected[k]) > 1e-5) {
          found.Problem("normal of vertex " + std::to_string(i) + " is not the height grid's");
          break;
        }
      }
      const auto [known, added] = normal_of_point.try_emplace(at->second, n);
      if (!added && known->second != n) found.Problem("copies of OBJ vertex " + std::to_string(at->second) + " differ in normal");
      ++found.vertices;
    }

    for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
      std::array<std::size_t, 3> corner = {static_cast<std::size_t>(indices[t]), static_cast<std::size_t>(indices[t + 1]),
                                           static_cast<std::size_t>(indices[t + 2])};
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
  if (matched_faces.size() != obj_faces.size())
    found.Problem(std::to_string(obj_faces.size() - matched_faces.size()) + " OBJ faces missing from the GLB");
  return found;
}

struct TLevelCase {
  const char* name;
  std::function<TLevelFiles(const std::string& dir)> make;
  std::size_t pages;
};

TEST(GlbExport, MatchesTheClassicOutputsOfTheSameLevel) {
  const std::vector<TLevelCase> cases = {
      {"sample", [](const std::string&) { return SampleLevel(); }, 1},
      {"wider than high", [](const std::string& dir) { return GeneratedLevel(dir, {"13", "5", "7"}); }, 1},
      {"higher than wide", [](const std::string& dir) { return GeneratedLevel(dir, {"3", "9", "2"}); }, 1},
      {"one cell",
       [](const std::string& dir) { return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(1, 1, 1), Textures(1), {0, 0}); },
       1},
      {"one row",
       [](const std::string& dir) { return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(6, 1, 3), Textures(3), IdentityMap(4)); },
       1},
      // More textures than a 4096 x 4096 page has slots for (1,024).
      {"two atlas pages",
       [](const std::string& dir) {
         return testsupport::WriteLevel(dir, testsupport::DistinctCellsLevel(40, 28, 1100), Textures(1100), IdentityMap(1101));
       },
       2},
  };
  for (const TLevelCase& level : cases) {
    SCOPED_TRACE(level.name);
    TTempDir inputs, classic, dir;
    const TLevelFiles files = level.make(inputs.path());
    ASSERT_EQ(RunVomesh(ProgramArgs(files), classic.path()).exit_status, 0);
    const auto run = RunVomesh(GlbArgs("level.glb", files), dir.path());
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;

    const TFaithfulness found = CompareWithClassicOutputs(dir / "level.glb", classic.path());
    const TObjMesh obj = ReadObj(classic / "heightmap.obj");
    for (const std::string& problem : found.problems) ADD_FAILURE() << problem;
    EXPECT_EQ(found.triangles, obj.faces.size());
    EXPECT_EQ(found.texels, obj.faces.size());
    EXPECT_EQ(TGlbFile(dir / "level.glb").Json().at("images").size(), level.pages);
    std::cout << level.name << ": " << found.vertices << " GLB vertices on OBJ vertices, " << found.triangles
              << " triangles facing up, each an OBJ face, " << found.texels << " centroid texels equal\n";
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
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"terrain.glb"});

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

// Tools that keep imported materials as files named after them mix up the
// pictures of levels whose materials share a name: names follow the picture.
TEST(GlbExport, MaterialNamesDifferWhereThePicturesDiffer) {
  auto material_name = [](const std::vector<TTextureRecord>& textures) {
    TTempDir inputs, dir;
    const TLevelFiles files = testsupport::WriteLevel(inputs.path(), testsupport::DistinctCellsLevel(7, 3, 2), textures, {0, 1});
    EXPECT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
    return TGlbFile(dir / "level.glb").Json().at("materials").at(0).at("name").get<std::string>();
  };
  const std::string first = material_name(Textures(2));
  EXPECT_TRUE(first.starts_with("atlas page 1 ")) << first;
  EXPECT_EQ(material_name(Textures(2)), first);
  EXPECT_NE(material_name({testsupport::DistinctTexture(0), testsupport::DistinctTexture(2)}), first);
}

// Slots of 128 pixels: the texture in the middle, its edge pixels repeated 32
// times all round, so filtering never reaches a neighbour's pixels.
TEST(GlbAtlas, EveryTextureSitsInItsSlotWithItsEdgesRepeatedAround) {
  TTempDir inputs, dir;
  const std::vector<TTextureRecord> textures = Textures(3);
  // Three cells, textures 2, 0, 2: two slots, in order of first use.
  THeightmapSpec level = testsupport::OneTileLevel(3, 1);
  level.tiles.resize(2);
  level.tiles[0].texture_index = 2;
  level.tiles[1].texture_index = 0;
  level.cells = {0, 1, 0};
  const TLevelFiles files = testsupport::WriteLevel(inputs.path(), level, textures, IdentityMap(4));
  ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
  const TGlbFile glb(dir / "level.glb");
  const TRgbPicture page = glb.Image(0);
  // Two slots: two columns of one row.
  ASSERT_EQ(page.width, 256u);
  ASSERT_EQ(page.height, 128u);
  const int slot_texture[2] = {2, 0};
  for (int slot = 0; slot < 2; ++slot) {
    const TTextureRecord& record = textures[static_cast<std::size_t>(slot_texture[slot])];
    for (std::uint32_t y = 0; y < 128; ++y) {
      for (std::uint32_t x = 0; x < 128; ++x) {
        const int column = std::clamp(static_cast<int>(x) - 32, 0, 63);
        const int row = std::clamp(static_cast<int>(y) - 32, 0, 63);
        const auto expected = testsupport::ExpectedPixel(record, column, row);
        ASSERT_EQ(std::memcmp(page.Pixel(static_cast<std::uint32_t>(slot) * 128 + x, y), expected.data(), 3), 0)
            << "slot " << slot << " pixel (" << x << ", " << y << ")";
      }
    }
  }
}

// Pages are the smallest power-of-two rectangles of 128-pixel slots that hold
// their textures; the 1,025th texture starts a second page.
TEST(GlbAtlas, PagesGrowInPowersOfTwoUpTo4096) {
  struct TCase {
    int textures;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;
  };
  const std::vector<TCase> cases = {
      {1, {{128, 128}}}, {2, {{256, 128}}}, {3, {{256, 256}}},  {5, {{512, 256}}},
      {17, {{1024, 512}}}, {1024, {{4096, 4096}}}, {1025, {{4096, 4096}, {128, 128}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.textures);
    TTempDir inputs, dir;
    // One cell per texture, one row.
    THeightmapSpec level = testsupport::DistinctCellsLevel(static_cast<std::uint16_t>(c.textures), 1, c.textures);
    const TLevelFiles files = testsupport::WriteLevel(inputs.path(), level, Textures(c.textures), IdentityMap(c.textures + 1));
    ASSERT_EQ(RunVomesh(GlbArgs("level.glb", files), dir.path()).exit_status, 0);
    const TGlbFile glb(dir / "level.glb");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (std::size_t i = 0; i < glb.Json().at("images").size(); ++i) {
      const TRgbPicture page = glb.Image(i);
      sizes.emplace_back(page.width, page.height);
    }
    EXPECT_EQ(sizes, c.pages);
    EXPECT_EQ(glb.Json().at("meshes").at(0).at("primitives").size(), c.pages.size());
  }
}

TEST(GlbExport, EmptyLevelGivesADocumentWithoutMesh) {
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteLevel(dir.path(), THeightmapSpec{}, {}, {});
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
  THeightmapSpec dangling = testsupport::DistinctCellsLevel(7, 3, 2);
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

#ifndef VOMESH_SANITIZED_TESTS  // a level of 4 million cells takes too long under the sanitizers
// A GLB states its lengths in 32 bits: a level whose file would pass 4 GiB
// ends before the file is created.
TEST(GlbFailures, LevelTooLargeForAGlbEndsBeforeWriting) {
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteLevel(dir.path(), testsupport::OneTileLevel(2000, 2000), Textures(1), {0, 0});
  const auto run = RunVomesh(GlbArgs("level.glb", files), dir.path());
  EXPECT_TRUE(EndedFatally(run, "ERangeError: Range check error"));
  // 99,980,001 vertices of 32 bytes and 383,904,006 indices of 4 bytes, and
  // the picture's few bytes.
  EXPECT_TRUE(run.err.starts_with("vomesh: the glTF binary of a 2000 x 2000 level would take 47349")) << run.err;
  EXPECT_TRUE(run.err.ends_with(" bytes; a GLB file holds at most 4 GiB\n")) << run.err;
  EXPECT_FALSE(FileExists(dir / "level.glb"));
  EXPECT_EQ(testsupport::StagedTemporaries(dir.path()), NO_NAMES);
}
#endif

}  // namespace
