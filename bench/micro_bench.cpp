// Micro-benchmarks of the processor work behind the OBJ file: the fixed-point
// rendering of one float, and the whole OBJ writer on a mid-sized level
// (128 x 128 cells: 262,144 vertices, about 40 MB of text), once into a file
// and once into a device that drops the bytes, which leaves the writer's own
// cost. Figures are bytes of text per second; the writer runs are timed by
// the clock on the wall, since handing text to the file system is part of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "classic/grid_vertices.hpp"
#include "classic/obj_writer.hpp"
#include "level/level_reader.hpp"
#include "level/terrain_grid.hpp"
#include "level/tovik_level.hpp"
#include "level_files.hpp"
#include "services/checked_memory.hpp"
#include "services/number_format.hpp"
#include "services/staged_output.hpp"

namespace {

constexpr int FIXED_WIDTH = 10;
constexpr int FIXED_DECIMALS = 6;

// Every distinct value the OBJ file of a 256 x 256 level renders: positions
// -51.2 to 51.1 in steps of 0.1, heights 0 to 2.55, texture coordinates
// 0 to 1023/1024. They are made as the export makes them.
std::vector<float> ObjValues() {
  std::vector<float> values;
  for (int i = 0; i < 1024; ++i) values.push_back(vomesh::GridCoordinate(i, 1024));
  for (int b = 0; b < 256; ++b) values.push_back(vomesh::HeightOfByte(static_cast<std::uint8_t>(b)));
  for (int i = 0; i < 1024; ++i) values.push_back(static_cast<float>(static_cast<double>(i) / 1024.0));
  return values;
}

void BM_RenderFixed(benchmark::State& state) {
  const std::vector<float> values = ObjValues();
  char text[vomesh::FIXED_TEXT_MAX];
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (float value : values) {
      bytes += static_cast<std::int64_t>(vomesh::RenderFixed(value, FIXED_WIDTH, FIXED_DECIMALS, text));
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RenderFixed);

// A level with rolling ground, written into its own folder, loaded, and
// taken up to the vertex array as the export takes it. The folder is the
// current directory while the benchmark runs, as it is for the program.
class TObjLevel {
 public:
  static constexpr int SIDE = 128;

  TObjLevel() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vomesh-micro-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;

    levelfiles::THeightmapContents level;
    level.width = SIDE;
    level.height = SIDE;
    for (int cell = 0; cell < SIDE * SIDE; ++cell) {
      level.cells.push_back(static_cast<std::uint16_t>(cell));
      levelfiles::TTileRecord tile;
      tile.texture_index = static_cast<std::uint16_t>(cell % 4);
      for (int s = 0; s < 25; ++s) {
        double gx = (cell % SIDE) * 4 + s % 5, gy = (cell / SIDE) * 4 + s / 5;
        double ground = 100.0 * std::sin(gx * 0.031) * std::cos(gy * 0.023);
        tile.samples[s] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(ground)));
      }
      level.tiles.push_back(tile);
    }
    std::vector<levelfiles::TTextureRecord> textures(4);
    levelfiles::WriteBytes(dir_ + "/level.hmp", levelfiles::EncodeHeightmap(level));
    levelfiles::WriteBytes(dir_ + "/level.bank", levelfiles::EncodeBank(textures));
    levelfiles::WriteBytes(dir_ + "/level.texmap", levelfiles::EncodeIndexMap({0, 1, 2, 3}));

    vomesh::LoadHeightmap(level_, dir_ + "/level.hmp");
    vomesh::LoadTextures(level_, dir_ + "/level.bank", dir_ + "/level.texmap");
    height_image_ = vomesh::BuildHeightImage(level_);
    vertex_array_ = vomesh::GenerateVertices(level_, height_image_);
    if (::getcwd(previous_dir_, sizeof previous_dir_) == nullptr || ::chdir(dir_.c_str()) != 0) std::abort();
  }
  ~TObjLevel() {
    if (::chdir(previous_dir_) != 0) std::abort();
    std::filesystem::remove_all(dir_);
  }

  // Writes the OBJ file `objfname` and its material file, and puts both in
  // place, as the export's last step does.
  void WriteObj(const std::string& objfname) const {
    vomesh::WriteObjAndMaterial(objfname, level_, height_image_, vertex_array_);
    vomesh::CommitOutputs();
  }

 private:
  std::string dir_;
  char previous_dir_[4096];
  vomesh::TLevel level_;
  vomesh::TBlock height_image_;
  vomesh::TBlock vertex_array_;
};

void WriteObj(benchmark::State& state, bool to_device) {
  TObjLevel level;
  const char* obj = "heightmap.obj";
  // The size of the text, from one round into a file.
  level.WriteObj(obj);
  const auto obj_bytes = static_cast<std::int64_t>(std::filesystem::file_size(obj));
  std::filesystem::remove(obj);
  if (to_device && ::symlink("/dev/null", obj) != 0) std::abort();
  for (auto _ : state) {
    if (!to_device) {
      // Each round writes a new file, as the program does in a clean folder.
      state.PauseTiming();
      std::filesystem::remove(obj);
      state.ResumeTiming();
    }
    level.WriteObj(obj);
  }
  state.SetBytesProcessed(obj_bytes * state.iterations());
}

void BM_WriteObjToFile(benchmark::State& state) { WriteObj(state, false); }
void BM_WriteObjToDevice(benchmark::State& state) { WriteObj(state, true); }
BENCHMARK(BM_WriteObjToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WriteObjToDevice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
