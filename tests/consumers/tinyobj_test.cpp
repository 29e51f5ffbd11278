// tinyobjloader, linked from Debian's package, reads vomesh's OBJ file with
// its material library as an importing program would: the counts of
// positions, texture coordinates and faces, every face index, the material
// and its diffuse texture, every position and texture coordinate against the
// grid it must lie on, and the winding the README states. Also the view that
// tools/png-view.sh makes for tools that read no PPM.
#include <gtest/gtest.h>
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using testsupport::FileExists;
using testsupport::RunProgram;
using testsupport::RunVomesh;
using testsupport::TTempDir;

// A level to convert: the bundled sample, or one that make_level generates
// from `seed`. Non-square both ways, so that a swapped width and height
// shows.
struct TLevelCase {
  const char* name;
  int width, height;  // cells
  const char* seed;   // nullptr: the sample level
};

// Test names show the level's size instead of the record's bytes.
void PrintTo(const TLevelCase& level, std::ostream* out) {
  *out << level.width << "x" << level.height << (level.seed != nullptr ? " generated" : " sample");
}

const TLevelCase LEVELS[] = {
    {"Sample", 24, 16, nullptr},
    {"Wide", 13, 5, "7"},
    {"Tall", 3, 9, "2"},
    {"OneCell", 1, 1, "4"},
};

// The absolute error a coordinate may carry: six decimals round by at most
// 5e-7, reading the text back as a float adds at most a few 1e-7 at the
// magnitudes of these levels.
constexpr double TOLERANCE = 1.5e-6;

class TinyObjReads : public testing::TestWithParam<TLevelCase> {
 protected:
  void SetUp() override {
    const TLevelCase& level = GetParam();
    std::string inputs = std::string(VOMESH_SOURCE_DIR) + "/examples/sample";
    if (level.seed != nullptr) {
      inputs = dir_ / "level";
      auto made =
          RunProgram(MAKE_LEVEL_BINARY, {std::to_string(level.width), std::to_string(level.height), level.seed, inputs},
                     dir_.path());
      ASSERT_EQ(made.exit_status, 0) << made.err;
    }
    auto run = RunVomesh({inputs + "/level.hmp", inputs + "/level.bank", inputs + "/level.texmap"}, dir_.path());
    ASSERT_EQ(run.exit_status, 0) << run.out;
    columns_ = level.width * 4;
    rows_ = level.height * 4;
  }

  // Parses `obj` with its material library as it is found beside it; faces
  // are taken as written, not triangulated by the reader.
  void Parse(const std::string& obj) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = false;
    config.vertex_color = false;
    ASSERT_TRUE(reader_.ParseFromFile(obj, config)) << reader_.Error();
    EXPECT_EQ(reader_.Warning(), "");
    EXPECT_EQ(reader_.Error(), "");
  }

  std::size_t VertexCount() const { return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_); }
  std::size_t FaceCount() const {
    return 2 * static_cast<std::size_t>(columns_ - 1) * static_cast<std::size_t>(rows_ - 1);
  }

  TTempDir dir_;
  tinyobj::ObjReader reader_;
  int columns_ = 0, rows_ = 0;  // grid points
};

TEST_P(TinyObjReads, CountsAndEveryFaceIndex) {
  ASSERT_NO_FATAL_FAILURE(Parse(dir_ / "heightmap.obj"));
  const auto& attrib = reader_.GetAttrib();
  EXPECT_EQ(attrib.vertices.size(), 3 * VertexCount());
  EXPECT_EQ(attrib.texcoords.size(), 2 * VertexCount());
  EXPECT_TRUE(attrib.normals.empty());

  ASSERT_EQ(reader_.GetShapes().size(), 1u);
  const tinyobj::mesh_t& mesh = reader_.GetShapes()[0].mesh;
  ASSERT_EQ(mesh.num_face_vertices.size(), FaceCount());
  ASSERT_EQ(mesh.indices.size(), 3 * FaceCount());
  std::size_t not_triangles = 0, out_of_range = 0, position_not_coordinate = 0, other_material = 0;
  for (auto n : mesh.num_face_vertices) not_triangles += n != 3;
  for (int id : mesh.material_ids) other_material += id != 0;
  const auto vertex_count = static_cast<int>(VertexCount());
  for (const tinyobj::index_t& index : mesh.indices) {
    out_of_range += index.vertex_index < 0 || index.vertex_index >= vertex_count;
    out_of_range += index.texcoord_index < 0 || index.texcoord_index >= vertex_count;
    out_of_range += index.normal_index != -1;
    // One number names a grid point's position and its texture coordinates.
    position_not_coordinate += index.vertex_index != index.texcoord_index;
  }
  EXPECT_EQ(not_triangles, 0u);
  EXPECT_EQ(out_of_range, 0u);
  EXPECT_EQ(position_not_coordinate, 0u);
  EXPECT_EQ(other_material, 0u);
}

TEST_P(TinyObjReads, MaterialNamesTheTextureBesideIt) {
  ASSERT_NO_FATAL_FAILURE(Parse(dir_ / "heightmap.obj"));
  ASSERT_EQ(reader_.GetMaterials().size(), 1u);
  const tinyobj::material_t& material = reader_.GetMaterials()[0];
  EXPECT_EQ(material.name, "default");
  EXPECT_EQ(material.diffuse_texname, "level_tex.pnm");
  EXPECT_TRUE(FileExists(dir_ / material.diffuse_texname));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(material.diffuse[k], 1.0f) << "Kd component " << k;
}

// Grid point (X, Y) is vertex Y x columns + X: x = (X - 2 x width) x 0.1,
// z = (Y - 2 x height) x 0.1, u = X / columns, v = Y / rows, and y a whole
// number of hundredths from 0 to 2.55.
TEST_P(TinyObjReads, PositionsAndCoordinatesLieOnTheGrid) {
  ASSERT_NO_FATAL_FAILURE(Parse(dir_ / "heightmap.obj"));
  const auto& attrib = reader_.GetAttrib();
  ASSERT_EQ(attrib.vertices.size(), 3 * VertexCount());
  ASSERT_EQ(attrib.texcoords.size(), 2 * VertexCount());
  const int width = GetParam().width, height = GetParam().height;
  int wrong = 0;
  for (int Y = 0; Y < rows_ && wrong < 10; ++Y) {
    for (int X = 0; X < columns_ && wrong < 10; ++X) {
      const std::size_t i =
          static_cast<std::size_t>(Y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(X);
      const float* p = &attrib.vertices[3 * i];
      const float* t = &attrib.texcoords[2 * i];
      const double hundredths = p[1] * 100.0;
      const bool ok = std::abs(p[0] - (X - 2 * width) * 0.1) <= TOLERANCE &&
                      std::abs(p[2] - (Y - 2 * height) * 0.1) <= TOLERANCE &&
                      std::abs(t[0] - static_cast<double>(X) / columns_) <= TOLERANCE &&
                      std::abs(t[1] - static_cast<double>(Y) / rows_) <= TOLERANCE && p[1] >= 0.0f &&
                      p[1] <= 2.55f + TOLERANCE && std::abs(hundredths - std::round(hundredths)) <= 1e-3;
      if (!ok) {
        ++wrong;
        ADD_FAILURE() << "grid point (" << X << ", " << Y << "): v " << p[0] << " " << p[1] << " " << p[2] << ", vt "
                      << t[0] << " " << t[1];
      }
    }
  }
}

// The README's winding: the cross product of (second corner - first) and
// (third corner - first) points towards -y for every face.
TEST_P(TinyObjReads, EveryFaceFacesDown) {
  ASSERT_NO_FATAL_FAILURE(Parse(dir_ / "heightmap.obj"));
  const auto& v = reader_.GetAttrib().vertices;
  const tinyobj::mesh_t& mesh = reader_.GetShapes().at(0).mesh;
  ASSERT_EQ(mesh.indices.size(), 3 * FaceCount());
  std::size_t facing_up = 0;
  for (std::size_t f = 0; f < FaceCount(); ++f) {
    const float* a = &v[3 * static_cast<std::size_t>(mesh.indices[3 * f].vertex_index)];
    const float* b = &v[3 * static_cast<std::size_t>(mesh.indices[3 * f + 1].vertex_index)];
    const float* c = &v[3 * static_cast<std::size_t>(mesh.indices[3 * f + 2].vertex_index)];
    // y component of (b - a) x (c - a)
    const double normal_y = (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]);
    facing_up += !(normal_y < 0);
  }
  EXPECT_EQ(facing_up, 0u);
}

// tools/png-view.sh: the OBJ opened from the view folder is the same mesh,
// and its material now names the PNG copy, which is there.
TEST_P(TinyObjReads, PngViewNamesThePngCopy) {
  auto run = RunProgram("/bin/bash", {std::string(VOMESH_SOURCE_DIR) + "/tools/png-view.sh", dir_.path()}, dir_.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string view = dir_ / "png-view";
  ASSERT_NO_FATAL_FAILURE(Parse(view + "/heightmap.obj"));
  EXPECT_EQ(reader_.GetAttrib().vertices.size(), 3 * VertexCount());
  ASSERT_EQ(reader_.GetShapes().size(), 1u);
  EXPECT_EQ(reader_.GetShapes()[0].mesh.num_face_vertices.size(), FaceCount());
  ASSERT_EQ(reader_.GetMaterials().size(), 1u);
  EXPECT_EQ(reader_.GetMaterials()[0].name, "default");
  EXPECT_EQ(reader_.GetMaterials()[0].diffuse_texname, "level_tex.png");
  EXPECT_TRUE(FileExists(view + "/level_tex.png"));
}

INSTANTIATE_TEST_SUITE_P(Levels, TinyObjReads, testing::ValuesIn(LEVELS),
                         [](const testing::TestParamInfo<TLevelCase>& level_info) {
                           return std::string(level_info.param.name);
                         });

}  // namespace
