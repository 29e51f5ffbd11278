// make_level: writes a procedural level in the converter's three input
// formats (level.hmp, level.bank, level.texmap). Heights come from value noise
// with carved valleys, terraced plateaus and flat lakes; each cell's texture
// follows the height the converter's mesh will show there. Output depends
// only on the arguments: no library random distributions, no clock.
//
// By default the bank holds 34 textures. `--textures N` makes it hold N
// textures of distinct pixels instead, spread over the terrain classes by
// their share of the cells, and paints every one of them on at least one
// cell: a level for exercising readers and writers with many textures in use.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "level_files.hpp"
#include "services/exit_status.hpp"

namespace {

using levelfiles::TTextureRecord;
using levelfiles::TTileRecord;
using vomesh::EXIT_OK;
using vomesh::EXIT_USAGE;
using vomesh::EXIT_WRITE_FAILED;

constexpr int SAMPLES_PER_CELL = 4;  // grid points per cell and axis in the mesh
constexpr std::size_t MAX_TILES = 65535;
// 512 x 512: room for levels beyond the benchmark's largest (418 x 418),
// while a run stays within seconds and ~100 MB. Beyond the tile table's
// 65,535 entries every extra cell makes the tiles coarser.
constexpr std::uint64_t MAX_CELLS = std::uint64_t{1} << 18;
// A tile names its texture through a 16-bit index map position, and every
// texture in use needs a tile of its own.
constexpr std::uint64_t MAX_TEXTURES = MAX_TILES;
// Mesh heights are in hundredths: a grid point of height h (0 .. 255) is
// written as the signed sample 127 - h, which the converter shows at
// y = h * 0.01. A greater sample is lower ground.
constexpr int MIN_HEIGHT = 6;
constexpr int MAX_HEIGHT = 249;

// ---------------------------------------------------------------------------
// Deterministic randomness

std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class TRandom {
 public:
  explicit TRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return SplitMix64(state_);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  double Between(double lo, double hi) { return lo + (hi - lo) * Unit(); }

 private:
  std::uint64_t state_;
};

// A value in [0, 1) fixed by the stream and the lattice point.
double LatticeValue(std::uint64_t stream, std::int64_t ix, std::int64_t iy) {
  std::uint64_t h = SplitMix64(
      stream ^ SplitMix64(static_cast<std::uint64_t>(ix) * 0x632BE59BD9B4E019ull + static_cast<std::uint64_t>(iy)));
  return static_cast<double>(h >> 11) * 0x1.0p-53;
}

double Fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double Lerp(double a, double b, double t) { return a + (b - a) * t; }
double SmoothStep(double lo, double hi, double x) {
  const double t = std::clamp((x - lo) / (hi - lo), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Value noise with lattice spacing `period`; a non-zero `wrap` repeats the
// lattice every `wrap` lattice steps, which makes texture patterns tile.
double ValueNoise(std::uint64_t stream, double x, double y, double period, std::int64_t wrap = 0) {
  const double fx = x / period, fy = y / period;
  const double x0 = std::floor(fx), y0 = std::floor(fy);
  const double tx = Fade(fx - x0), ty = Fade(fy - y0);
  auto at = [&](std::int64_t ix, std::int64_t iy) {
    if (wrap > 0) {
      ix = ((ix % wrap) + wrap) % wrap;
      iy = ((iy % wrap) + wrap) % wrap;
    }
    return LatticeValue(stream, ix, iy);
  };
  const auto ix = static_cast<std::int64_t>(x0), iy = static_cast<std::int64_t>(y0);
  return Lerp(Lerp(at(ix, iy), at(ix + 1, iy), tx), Lerp(at(ix, iy + 1), at(ix + 1, iy + 1), tx), ty);
}

// Octaves of value noise, each half the period and half the weight of the
// one before; the result stays in [0, 1].
double Fractal(std::uint64_t stream, double x, double y, double period, int octaves, std::int64_t wrap = 0) {
  double sum = 0, weight = 1, total = 0;
  for (int o = 0; o < octaves; ++o) {
    sum += weight * ValueNoise(SplitMix64(stream + static_cast<std::uint64_t>(o)), x, y, period, wrap);
    total += weight;
    weight *= 0.5;
    period *= 0.5;
    wrap *= 2;
  }
  return sum / total;
}

// ---------------------------------------------------------------------------
// Heights

// Height in hundredths at every grid point of the mesh, plus one more row and
// column for the tile samples the converter carries but does not show.
// Point (column c, row r) is what the converter places at height-image column
// c and row r: row 0 is the top of the image, the last cell row of the level.
struct THeightField {
  int columns = 0, rows = 0;
  std::vector<int> h;
  int water = 0;                      // lake surface
  std::array<int, 3> class_limits{};  // upper bounds of sand, grass, rock
  int At(int c, int r) const {
    return h[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) + static_cast<std::size_t>(c)];
  }
};

// Unscaled terrain: rolling hills, valleys carved along a winding contour of
// a second noise, and terraces that turn the higher ground into plateaus.
double RawTerrain(std::uint64_t seed, double x, double y) {
  const double hills = Fractal(SplitMix64(seed ^ 0x11), x, y, 72.0, 5);
  const double course = Fractal(SplitMix64(seed ^ 0x22), x, y, 110.0, 3);
  const double across = (course - 0.5) / 0.07;
  const double valley = std::exp(-across * across);
  double ground = hills - 0.22 * valley * SmoothStep(0.3, 0.55, hills);
  constexpr double STEPS = 7.0;
  const double step = std::floor(ground * STEPS);
  const double riser = SmoothStep(0.7, 1.0, ground * STEPS - step);
  const double terraced = (step + riser) / STEPS;
  return Lerp(ground, terraced, 0.85 * SmoothStep(0.5, 0.6, ground));
}

int Percentile(const std::vector<int>& histogram, std::size_t total, double fraction) {
  const auto wanted = static_cast<std::size_t>(fraction * static_cast<double>(total));
  std::size_t seen = 0;
  for (int v = 0; v < static_cast<int>(histogram.size()); ++v) {
    seen += static_cast<std::size_t>(histogram[static_cast<std::size_t>(v)]);
    if (seen > wanted) return v;
  }
  return static_cast<int>(histogram.size()) - 1;
}

THeightField MakeHeightField(int width, int height, std::uint64_t seed) {
  THeightField field;
  field.columns = width * SAMPLES_PER_CELL + 1;
  field.rows = height * SAMPLES_PER_CELL + 1;
  const std::size_t count = static_cast<std::size_t>(field.columns) * static_cast<std::size_t>(field.rows);
  std::vector<double> raw(count);
  double lo = 1e9, hi = -1e9;
  for (int r = 0; r < field.rows; ++r) {
    for (int c = 0; c < field.columns; ++c) {
      const double v = RawTerrain(seed, c, r);
      raw[static_cast<std::size_t>(r) * static_cast<std::size_t>(field.columns) + static_cast<std::size_t>(c)] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  // Stretch each level over the whole range the samples can hold.
  const double span = hi > lo ? hi - lo : 1.0;
  field.h.resize(count);
  std::vector<int> histogram(256, 0);
  for (std::size_t i = 0; i < count; ++i) {
    field.h[i] = MIN_HEIGHT + static_cast<int>(std::lround((raw[i] - lo) / span * (MAX_HEIGHT - MIN_HEIGHT)));
    ++histogram[static_cast<std::size_t>(field.h[i])];
  }
  // Lakes fill the lowest fifth of the ground with a flat surface; the other
  // classes take fixed shares of the height distribution, so every level
  // shows all of them.
  field.water = Percentile(histogram, count, 0.20);
  field.class_limits = {Percentile(histogram, count, 0.30), Percentile(histogram, count, 0.68),
                        Percentile(histogram, count, 0.90)};
  for (int& v : field.h) v = std::max(v, field.water);
  return field;
}

// ---------------------------------------------------------------------------
// Textures

enum TClass : int { WATER, SAND, GRASS, ROCK, SNOW, CLASS_COUNT };
constexpr std::array<int, CLASS_COUNT> VARIANTS = {5, 6, 9, 9, 5};  // 34 textures

struct TColour {
  double r, g, b;
};

// Darkest and lightest colour of each class's palette ramp.
constexpr std::array<std::array<TColour, 2>, CLASS_COUNT> RAMPS = {{
    {{{8, 28, 78}, {96, 158, 215}}},
    {{{142, 112, 64}, {244, 224, 166}}},
    {{{22, 58, 14}, {132, 190, 64}}},
    {{{44, 40, 40}, {178, 172, 162}}},
    {{{150, 164, 190}, {255, 255, 255}}},
}};

constexpr int TEX = levelfiles::TEX_SIDE;
constexpr double TAU = 2 * std::numbers::pi;

// A tiling pattern of intensities in [0, 1], one per pixel, row by row.
using TPattern = std::array<double, TEX * TEX>;

double& PixelOf(TPattern& p, int x, int y) { return p[static_cast<std::size_t>(y * TEX + x)]; }

// Noise that repeats every 64 pixels: the lattice spacing divides 64.
double TileNoise(std::uint64_t stream, int x, int y, int spacing, int octaves) {
  return Fractal(stream, x, y, spacing, octaves, TEX / spacing);
}

// Sets `count` pixels at random places to `value`. The column is drawn
// before the row on its own line: argument order would differ by compiler.
void Sprinkle(TPattern& p, TRandom& rnd, int count, double value) {
  for (int i = 0; i < count; ++i) {
    const int x = rnd.Below(TEX);
    const int y = rnd.Below(TEX);
    PixelOf(p, x, y) = value;
  }
}

TPattern WaterPattern(TRandom& rnd) {
  // Ripples: a wave bent by noise. Whole numbers of waves across and down
  // the texture, so neighbouring cells continue each other.
  const int kx = 2 + rnd.Below(4), ky = rnd.Below(7) - 3;
  const std::uint64_t stream = rnd.Next();
  const double bend = rnd.Between(0.8, 2.0);
  TPattern p{};
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) {
      const double phase = TAU * (kx * x + ky * y) / TEX;
      const double n = TileNoise(stream, x, y, 16, 3);
      PixelOf(p, x, y) = 0.5 + 0.3 * std::sin(phase + bend * TAU * n) + 0.3 * (n - 0.5);
    }
  Sprinkle(p, rnd, 6 + rnd.Below(12), 1.0);
  return p;
}

TPattern SandPattern(TRandom& rnd) {
  // Fine dune ripples and scattered grains, darker and lighter than the sand.
  const int kx = rnd.Below(5), ky = 6 + rnd.Below(5);
  const std::uint64_t stream = rnd.Next();
  const double grains = rnd.Between(0.04, 0.14);
  TPattern p{};
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) {
      const double n = TileNoise(stream, x, y, 8, 3);
      const double ripple = std::sin(TAU * (kx * x + ky * y) / TEX + 3.0 * n);
      double v = 0.55 + 0.15 * ripple + 0.35 * (n - 0.5);
      const double g = rnd.Unit();
      if (g < grains / 2)
        v = 0.1;
      else if (g < grains)
        v = 0.95;
      PixelOf(p, x, y) = v;
    }
  return p;
}

TPattern GrassPattern(TRandom& rnd) {
  // Clumpy noise with short upright blades, light and dark.
  const std::uint64_t stream = rnd.Next();
  const int spacing = 8 << rnd.Below(2);
  TPattern p{};
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) PixelOf(p, x, y) = 0.2 + 0.6 * TileNoise(stream, x, y, spacing, 3);
  for (int i = 0, blades = 60 + rnd.Below(120); i < blades; ++i) {
    const int x = rnd.Below(TEX), y = rnd.Below(TEX), length = 2 + rnd.Below(4);
    const double v = rnd.Unit() < 0.6 ? 0.95 : 0.05;
    const int lean = rnd.Below(3) - 1;
    for (int k = 0; k < length; ++k) PixelOf(p, (x + (k * lean) / 2 + TEX) % TEX, (y - k + TEX) % TEX) = v;
  }
  return p;
}

TPattern RockPattern(TRandom& rnd) {
  // Slabs around scattered centres, each with its own shade, split by dark
  // cracks where two slabs meet; distances wrap so the slabs tile.
  const int centres = 6 + rnd.Below(14);
  std::vector<std::array<double, 3>> slab(static_cast<std::size_t>(centres));
  for (auto& s : slab) s = {rnd.Between(0, TEX), rnd.Between(0, TEX), rnd.Between(0.25, 0.75)};
  const double crack = rnd.Between(0.8, 2.2);
  const std::uint64_t stream = rnd.Next();
  TPattern p{};
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) {
      double d1 = 1e9, d2 = 1e9, shade = 0;
      for (const auto& s : slab) {
        double dx = std::abs(x - s[0]), dy = std::abs(y - s[1]);
        dx = std::min(dx, TEX - dx);
        dy = std::min(dy, TEX - dy);
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < d1) {
          d2 = d1;
          d1 = d;
          shade = s[2];
        } else if (d < d2) {
          d2 = d;
        }
      }
      const double n = TileNoise(stream, x, y, 8, 3);
      PixelOf(p, x, y) = d2 - d1 < crack ? 0.02 : shade + 0.45 * (n - 0.5);
    }
  return p;
}

TPattern SnowPattern(TRandom& rnd) {
  // Bright drifts with bluish hollows and a few glints.
  const std::uint64_t stream = rnd.Next();
  const int spacing = 16 << rnd.Below(2);
  TPattern p{};
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) PixelOf(p, x, y) = 0.35 + 0.6 * TileNoise(stream, x, y, spacing, 4);
  Sprinkle(p, rnd, 20 + rnd.Below(30), 1.0);
  return p;
}

// A small 'F' in the top-left corner in the darkest colour: a flipped,
// mirrored or turned texture shows at a glance in the converter's picture.
constexpr std::array<const char*, 5> MARK = {"###", "#..", "##.", "#..", "#.."};

TTextureRecord MakeTexture(TClass kind, std::uint64_t seed) {
  TRandom rnd(seed);
  TPattern pattern{};
  switch (kind) {
    case WATER:
      pattern = WaterPattern(rnd);
      break;
    case SAND:
      pattern = SandPattern(rnd);
      break;
    case GRASS:
      pattern = GrassPattern(rnd);
      break;
    case ROCK:
      pattern = RockPattern(rnd);
      break;
    default:
      pattern = SnowPattern(rnd);
      break;
  }
  TTextureRecord record;
  // Each texture shifts its class ramp a little in brightness and tint, so no
  // two share a palette while every class keeps its colour.
  const double brightness = rnd.Between(-18, 18);
  const TColour shift = {brightness + rnd.Between(-8, 8), brightness + rnd.Between(-8, 8),
                         brightness + rnd.Between(-8, 8)};
  const double gamma = rnd.Between(0.8, 1.25);
  const auto& ramp = RAMPS[static_cast<std::size_t>(kind)];
  for (int k = 0; k < 16; ++k) {
    const double t = std::pow(k / 15.0, gamma);
    auto channel = [&](double dark, double light, double s) {
      return static_cast<std::uint8_t>(std::clamp(std::lround(Lerp(dark, light, t) + s), 0L, 255L));
    };
    levelfiles::SetPaletteEntry(record, k, channel(ramp[0].r, ramp[1].r, shift.r),
                                channel(ramp[0].g, ramp[1].g, shift.g), channel(ramp[0].b, ramp[1].b, shift.b));
  }
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) {
      const double v = std::clamp(PixelOf(pattern, x, y), 0.0, 1.0);
      levelfiles::SetPixel(record, x, y, static_cast<std::uint8_t>(std::min(15.0, v * 16.0)));
    }
  for (int y = 0; y < static_cast<int>(MARK.size()); ++y)
    for (int x = 0; MARK[static_cast<std::size_t>(y)][x] != '\0'; ++x)
      if (MARK[static_cast<std::size_t>(y)][x] == '#') levelfiles::SetPixel(record, 3 + x, 3 + y, 0);
  return record;
}

// A hash of the colours a texture shows, pixel by pixel. Textures that show
// the same picture hash alike, whatever their palette order.
std::uint64_t PictureHash(const TTextureRecord& record) {
  std::uint64_t h = 0;
  for (std::size_t pixel = 0; pixel < std::size_t{TEX} * TEX; ++pixel) {
    const int colour = (record.indices[pixel / 2] >> (pixel % 2 == 0 ? 4 : 0)) & 0xF;
    const std::uint8_t* rgb = &record.palette[static_cast<std::size_t>(3 * colour)];
    h = SplitMix64(h ^ (std::uint64_t{rgb[0]} | std::uint64_t{rgb[1]} << 8 | std::uint64_t{rgb[2]} << 16));
  }
  return h;
}

// The bank, class by class: variants[k] textures of class k. A texture whose
// picture hashes like one made before is made again from the next seed, so
// no two textures of a bank show the same picture.
std::vector<TTextureRecord> MakeBank(const std::array<int, CLASS_COUNT>& variants, std::uint64_t seed) {
  std::vector<TTextureRecord> bank;
  std::unordered_set<std::uint64_t> pictures;
  for (int k = 0; k < CLASS_COUNT; ++k)
    for (int v = 0; v < variants[static_cast<std::size_t>(k)]; ++v) {
      std::uint64_t texture_seed = SplitMix64(seed ^ (0x7E00 + bank.size()));
      TTextureRecord record = MakeTexture(static_cast<TClass>(k), texture_seed);
      while (!pictures.insert(PictureHash(record)).second) {
        texture_seed = SplitMix64(texture_seed);
        record = MakeTexture(static_cast<TClass>(k), texture_seed);
      }
      bank.push_back(record);
    }
  return bank;
}

// ---------------------------------------------------------------------------
// Cells and tiles

// The 25 heights of one tile, samples[5 * r + c] for sample row r, column c.
using THeightBlock = std::array<int, 25>;
// Heights of cell (x, y) as tile samples. The converter puts sample row 4 at
// the top of the cell's block in its height image and the last cell row at
// the top of the image, so sample row r of cell row y is image row
// 4 * (height - 1 - y) + 4 - r; sample column c is image column 4 * x + c.
// Row 0 and column 4 take the next image row and column, as a 5 x 5 block
// with a one-sample overlap would.
THeightBlock CellBlock(const THeightField& field, int level_height, int x, int y) {
  THeightBlock block{};
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c)
      block[static_cast<std::size_t>(5 * r + c)] =
          field.At(SAMPLES_PER_CELL * x + c, SAMPLES_PER_CELL * (level_height - 1 - y) + 4 - r);
  return block;
}

// Samples the converter shows: rows 1 .. 4, columns 0 .. 3.
constexpr std::array<std::size_t, 16> SHOWN = {5, 6, 7, 8, 10, 11, 12, 13, 15, 16, 17, 18, 20, 21, 22, 23};

double ShownMean(const THeightBlock& block) {
  int sum = 0;
  for (std::size_t i : SHOWN) sum += block[i];
  return sum / 16.0;
}

// From this rounding step on, every sample's distance from the mean (at
// most 255) rounds to 0: the tile is flat.
constexpr int FLAT_STEP = 512;

// Keeps each shown sample within step / 2 of its true height while letting
// cells of similar shape share a tile: the block's mean height is kept, and
// every sample's distance from it is rounded to a multiple of `step`. From
// twice FLAT_STEP on, the mean itself goes to the middle of its band of
// step / FLAT_STEP heights, until one flat tile per texture is left; only a
// bank of many textures on a large level needs that.
THeightBlock Quantise(const THeightBlock& block, int step) {
  if (step == 1) return block;
  int mean = static_cast<int>(std::lround(ShownMean(block)));
  const int mean_step = step / FLAT_STEP;
  if (mean_step > 1) mean = std::min(255, mean - mean % mean_step + mean_step / 2);
  THeightBlock out{};
  for (std::size_t i = 0; i < 25; ++i) {
    const int d = block[i] - mean;
    const int rounded = (d >= 0 ? (d + step / 2) / step : -((-d + step / 2) / step)) * step;
    out[i] = std::clamp(mean + rounded, 0, 255);
  }
  return out;
}

// Sum of squared differences of the shown samples; stops early once it
// cannot be below `bound`.
int SquaredError(const THeightBlock& a, const THeightBlock& b, int bound = INT32_MAX) {
  int sum = 0;
  for (std::size_t i : SHOWN) {
    sum += (a[i] - b[i]) * (a[i] - b[i]);
    if (sum >= bound) break;
  }
  return sum;
}

// The terrain class of a cell from the mean height its mesh shows: lake cells
// lie flat on the water surface, any higher sample makes shore.
TClass ClassOf(const THeightField& field, double mean) {
  if (mean < field.water + 0.5) return WATER;
  if (mean < field.class_limits[0]) return SAND;
  if (mean < field.class_limits[1]) return GRASS;
  if (mean < field.class_limits[2]) return ROCK;
  return SNOW;
}

// One tile: shown heights and the texture (bank index) it is painted with.
struct TTileChoice {
  THeightBlock block;
  int texture = 0;
};

struct TTileKeyHash {
  std::size_t operator()(const std::array<std::uint8_t, 18>& key) const {
    std::uint64_t h = 0;
    for (std::uint8_t b : key) h = SplitMix64(h ^ b);
    return static_cast<std::size_t>(h);
  }
};

std::array<std::uint8_t, 18> TileKey(const THeightBlock& block, int texture) {
  std::array<std::uint8_t, 18> key{};
  key[0] = static_cast<std::uint8_t>(texture & 0xFF);
  key[1] = static_cast<std::uint8_t>(texture >> 8);
  for (std::size_t k = 0; k < SHOWN.size(); ++k) key[2 + k] = static_cast<std::uint8_t>(block[SHOWN[k]]);
  return key;
}

struct TTiling {
  std::vector<TTileChoice> tiles;
  std::vector<std::uint16_t> cell_tile;
  int start_step = 1;  // 1: every cell shows its exact heights
};

// Shares tiles between cells so that at most MAX_TILES remain. First the
// smallest rounding step (see Quantise) whose distinct (texture, heights)
// pairs fit; step 1 is exact, and a step large enough to flatten every cell
// to its mean fits whenever 256 heights times the textures do (always for
// the default bank), a larger one at the latest when one tile per texture is
// left. When rounding was needed, a few rounds of nearest-tile refinement
// follow: each tile becomes the average of the cells that use it, and each
// cell moves to the tile of its own texture and nearly its own mean height
// that fits it best. Both steps lower the total error, which smooths out the
// rounding's cell-sized stairs. Every cell keeps the texture it asked for.
TTiling ShareTiles(const std::vector<THeightBlock>& exact, const std::vector<int>& texture) {
  constexpr int REFINE_ROUNDS = 2;
  const std::size_t cell_count = exact.size();
  TTiling tiling;
  tiling.cell_tile.resize(cell_count);
  std::unordered_map<std::array<std::uint8_t, 18>, std::uint16_t, TTileKeyHash> index;
  for (int step = 1;; step += (step < 4 ? 1 : step / 4)) {
    index.clear();
    tiling.tiles.clear();
    bool fits = true;
    for (std::size_t cell = 0; cell < cell_count && fits; ++cell) {
      const THeightBlock block = Quantise(exact[cell], step);
      const auto [at, added] =
          index.try_emplace(TileKey(block, texture[cell]), static_cast<std::uint16_t>(tiling.tiles.size()));
      if (added) tiling.tiles.push_back({block, texture[cell]});
      tiling.cell_tile[cell] = at->second;
      fits = tiling.tiles.size() <= MAX_TILES;
    }
    if (fits) {
      tiling.start_step = step;
      break;
    }
  }
  if (tiling.start_step == 1) return tiling;

  const std::size_t tile_count = tiling.tiles.size();
  std::vector<int> cell_mean(cell_count);
  for (std::size_t cell = 0; cell < cell_count; ++cell)
    cell_mean[cell] = static_cast<int>(std::lround(ShownMean(exact[cell])));
  std::vector<std::array<double, 25>> sum(tile_count);
  std::vector<int> users(tile_count);
  // (texture * 256 + mean shown height, tile), sorted: the tiles a cell may
  // move to are one run of it, in tile order.
  std::vector<std::pair<std::uint32_t, std::uint16_t>> by_mean;
  for (int round = 0; round < REFINE_ROUNDS; ++round) {
    std::fill(sum.begin(), sum.end(), std::array<double, 25>{});
    std::fill(users.begin(), users.end(), 0);
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
      const std::uint16_t t = tiling.cell_tile[cell];
      ++users[t];
      for (std::size_t i = 0; i < 25; ++i) sum[t][i] += exact[cell][i];
    }
    by_mean.clear();
    for (std::size_t t = 0; t < tile_count; ++t) {
      if (users[t] == 0) continue;
      auto& block = tiling.tiles[t].block;
      for (std::size_t i = 0; i < 25; ++i) block[i] = static_cast<int>(std::lround(sum[t][i] / users[t]));
      const auto mean = static_cast<std::uint32_t>(std::lround(ShownMean(block)));
      by_mean.emplace_back(static_cast<std::uint32_t>(tiling.tiles[t].texture) * 256 + mean,
                           static_cast<std::uint16_t>(t));
    }
    std::sort(by_mean.begin(), by_mean.end());
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
      std::uint16_t best = tiling.cell_tile[cell];
      int best_error = SquaredError(exact[cell], tiling.tiles[best].block);
      for (int m = std::max(0, cell_mean[cell] - 1); m <= std::min(255, cell_mean[cell] + 1); ++m) {
        const auto key = static_cast<std::uint32_t>(texture[cell]) * 256 + static_cast<std::uint32_t>(m);
        for (auto it =
                 std::lower_bound(by_mean.begin(), by_mean.end(), std::pair<std::uint32_t, std::uint16_t>(key, 0));
             it != by_mean.end() && it->first == key; ++it) {
          const std::uint16_t t = it->second;
          const int error = SquaredError(exact[cell], tiling.tiles[t].block, best_error);
          if (error < best_error) {
            best_error = error;
            best = t;
          }
        }
      }
      tiling.cell_tile[cell] = best;
    }
  }
  // Tiles no cell uses any more are dropped.
  std::vector<int> renumber(tile_count, -1);
  std::vector<TTileChoice> kept;
  for (std::size_t cell = 0; cell < cell_count; ++cell) {
    int& to = renumber[tiling.cell_tile[cell]];
    if (to < 0) {
      to = static_cast<int>(kept.size());
      kept.push_back(tiling.tiles[tiling.cell_tile[cell]]);
    }
    tiling.cell_tile[cell] = static_cast<std::uint16_t>(to);
  }
  tiling.tiles = std::move(kept);

  // The room this leaves in the tile table goes to the cells that are worst
  // off: each gets a tile with its exact heights, worst first.
  std::vector<std::pair<int, std::uint32_t>> worst;  // (largest sample error, cell)
  for (std::size_t cell = 0; cell < cell_count; ++cell) {
    const auto& shown = tiling.tiles[tiling.cell_tile[cell]].block;
    int error = 0;
    for (std::size_t i : SHOWN) error = std::max(error, std::abs(shown[i] - exact[cell][i]));
    if (error > 0) worst.emplace_back(error, static_cast<std::uint32_t>(cell));
  }
  std::sort(worst.begin(), worst.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  index.clear();
  for (const auto& [error, cell] : worst) {
    if (tiling.tiles.size() >= MAX_TILES) break;
    const auto [at, added] =
        index.try_emplace(TileKey(exact[cell], texture[cell]), static_cast<std::uint16_t>(tiling.tiles.size()));
    if (added) tiling.tiles.push_back({exact[cell], texture[cell]});
    tiling.cell_tile[cell] = at->second;
  }
  return tiling;
}

struct TLevel {
  levelfiles::THeightmapContents heightmap;
  std::vector<TTextureRecord> bank;
  std::vector<std::int32_t> index_map;
  int worst_error = 0;      // largest |shown - true| height, hundredths
  double mean_error = 0.0;  // over all shown samples
};

// How many textures each terrain class gets when the bank holds `wanted`
// of them (1 .. the number of cells) and cells[k] cells are of class k: one
// for every class with cells, as far as they go (most cells first), the rest
// in proportion to each such class's cells beyond its first, largest
// remainders first. No class gets more textures than it has cells, so each
// can have cells of its own.
std::array<int, CLASS_COUNT> AllotVariants(const std::array<std::uint64_t, CLASS_COUNT>& cells, std::uint64_t wanted) {
  std::array<int, CLASS_COUNT> variants{};
  std::array<std::size_t, CLASS_COUNT> order{};
  for (std::size_t k = 0; k < CLASS_COUNT; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return cells[a] > cells[b]; });
  std::uint64_t left = wanted, spare = 0;
  for (std::size_t k : order)
    if (cells[k] > 0 && left > 0) {
      variants[k] = 1;
      --left;
      spare += cells[k] - 1;
    }
  // `spare` is at least `left`, as the cells are at least `wanted`.
  if (left == 0) return variants;
  std::array<std::uint64_t, CLASS_COUNT> remainder{};
  std::uint64_t given = 0;
  for (std::size_t k = 0; k < CLASS_COUNT; ++k) {
    if (variants[k] == 0) continue;
    const std::uint64_t share = left * (cells[k] - 1);
    variants[k] += static_cast<int>(share / spare);
    given += share / spare;
    remainder[k] = share % spare;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return remainder[a] > remainder[b]; });
  for (std::size_t k : order)
    if (given < left && remainder[k] > 0) {
      ++variants[k];
      ++given;
    }
  return variants;
}

// `textures`: how many textures the bank holds, every one of them shown by
// some cell; 0 for the default bank of VARIANTS, whose textures follow the
// terrain wherever it leads.
TLevel MakeLevel(int width, int height, std::uint64_t seed, std::uint64_t textures) {
  TLevel level;
  const THeightField field = MakeHeightField(width, height, seed);
  const bool show_every_texture = textures > 0;

  // Each cell's exact heights, its terrain class and the slow noise that
  // picks its variant within the class, so that variants form patches a few
  // cells across rather than speckle.
  const std::size_t cell_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<THeightBlock> exact(cell_count);
  std::vector<int> cell_kind(cell_count);
  std::vector<double> patch(cell_count);
  std::array<std::uint64_t, CLASS_COUNT> cells_of_kind{};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::size_t cell =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      exact[cell] = CellBlock(field, height, x, y);
      cell_kind[cell] = ClassOf(field, ShownMean(exact[cell]));
      patch[cell] = Fractal(SplitMix64(seed ^ 0x9A70), x, y, 5.0, 2);
      ++cells_of_kind[static_cast<std::size_t>(cell_kind[cell])];
    }

  // Textures per class, and the class whose textures paint each class: its
  // own, or with fewer textures than classes, the nearest one that has some.
  const std::array<int, CLASS_COUNT> variants = show_every_texture ? AllotVariants(cells_of_kind, textures) : VARIANTS;
  std::array<int, CLASS_COUNT> painter{};
  for (int k = 0; k < CLASS_COUNT; ++k)
    for (int d = 0;; ++d) {
      if (k - d >= 0 && variants[static_cast<std::size_t>(k - d)] > 0) {
        painter[static_cast<std::size_t>(k)] = k - d;
        break;
      }
      if (k + d < CLASS_COUNT && variants[static_cast<std::size_t>(k + d)] > 0) {
        painter[static_cast<std::size_t>(k)] = k + d;
        break;
      }
    }

  // The bank lists textures class by class; the index map is a shuffled
  // permutation of it, so a tile's texture_index is the map position of the
  // texture it wants, never the bank position itself.
  level.bank = MakeBank(variants, seed);
  std::array<int, CLASS_COUNT> first_texture{};
  for (int k = 1; k < CLASS_COUNT; ++k)
    first_texture[static_cast<std::size_t>(k)] =
        first_texture[static_cast<std::size_t>(k - 1)] + variants[static_cast<std::size_t>(k - 1)];
  const int texture_count = static_cast<int>(level.bank.size());
  level.index_map.resize(static_cast<std::size_t>(texture_count));
  for (int i = 0; i < texture_count; ++i) level.index_map[static_cast<std::size_t>(i)] = i;
  TRandom shuffle(SplitMix64(seed ^ 0x5A5A));
  for (int i = texture_count - 1; i > 0; --i)
    std::swap(level.index_map[static_cast<std::size_t>(i)],
              level.index_map[static_cast<std::size_t>(shuffle.Below(i + 1))]);
  std::vector<std::uint16_t> map_position(static_cast<std::size_t>(texture_count));
  for (int i = 0; i < texture_count; ++i)
    map_position[static_cast<std::size_t>(level.index_map[static_cast<std::size_t>(i)])] =
        static_cast<std::uint16_t>(i);

  // The texture each cell's heights call for. The default bank scales the
  // patch noise to the class's variants. When every texture must be shown,
  // the cells a class paints are ranked by that noise instead and split into
  // as many runs of nearly equal length as the class has textures: each run
  // is still a patch (a band of the noise), and none is empty.
  std::vector<int> texture(cell_count);
  if (!show_every_texture) {
    for (std::size_t cell = 0; cell < cell_count; ++cell) {
      const auto kind = static_cast<std::size_t>(cell_kind[cell]);
      const int variant = std::min(VARIANTS[kind] - 1, static_cast<int>(patch[cell] * VARIANTS[kind]));
      texture[cell] = first_texture[kind] + variant;
    }
  } else {
    for (int k = 0; k < CLASS_COUNT; ++k) {
      std::vector<std::uint32_t> painted;
      for (std::size_t cell = 0; cell < cell_count; ++cell)
        if (painter[static_cast<std::size_t>(cell_kind[cell])] == k)
          painted.push_back(static_cast<std::uint32_t>(cell));
      std::sort(painted.begin(), painted.end(),
                [&](std::uint32_t a, std::uint32_t b) { return patch[a] != patch[b] ? patch[a] < patch[b] : a < b; });
      const auto kind_variants = static_cast<std::uint64_t>(variants[static_cast<std::size_t>(k)]);
      for (std::size_t rank = 0; rank < painted.size(); ++rank)
        texture[painted[rank]] =
            first_texture[static_cast<std::size_t>(k)] + static_cast<int>(rank * kind_variants / painted.size());
    }
  }

  TTiling tiling = ShareTiles(exact, texture);

  // A shared tile's heights may have moved a little from those of the cells
  // that chose its texture; the texture follows the heights it shows, in
  // the same variant where the class has changed. When every texture must
  // be shown, the last tile in use of a texture keeps it.
  std::vector<int> kind_of_texture(static_cast<std::size_t>(texture_count));
  for (int k = 0; k < CLASS_COUNT; ++k)
    for (int v = 0; v < variants[static_cast<std::size_t>(k)]; ++v)
      kind_of_texture[static_cast<std::size_t>(first_texture[static_cast<std::size_t>(k)] + v)] = k;
  std::vector<bool> in_use(tiling.tiles.size(), false);
  std::vector<int> tiles_in_use(static_cast<std::size_t>(texture_count), 0);
  if (show_every_texture) {
    for (std::uint16_t t : tiling.cell_tile) in_use[t] = true;
    for (std::size_t t = 0; t < tiling.tiles.size(); ++t)
      if (in_use[t]) ++tiles_in_use[static_cast<std::size_t>(tiling.tiles[t].texture)];
  }
  for (std::size_t t = 0; t < tiling.tiles.size(); ++t) {
    auto& tile = tiling.tiles[t];
    const auto kind =
        static_cast<std::size_t>(painter[static_cast<std::size_t>(ClassOf(field, ShownMean(tile.block)))]);
    const auto old_kind = static_cast<std::size_t>(kind_of_texture[static_cast<std::size_t>(tile.texture)]);
    if (in_use[t]) {
      int& users = tiles_in_use[static_cast<std::size_t>(tile.texture)];
      if (kind == old_kind || users == 1) continue;
      --users;
    }
    const int variant = tile.texture - first_texture[old_kind];
    tile.texture = first_texture[kind] + variant % variants[kind];
    if (in_use[t]) ++tiles_in_use[static_cast<std::size_t>(tile.texture)];
  }

  auto& hm = level.heightmap;
  hm.width = static_cast<std::uint16_t>(width);
  hm.height = static_cast<std::uint16_t>(height);
  hm.cells = tiling.cell_tile;
  for (const auto& tile : tiling.tiles) {
    TTileRecord& record = hm.tiles.emplace_back();
    record.texture_index = map_position[static_cast<std::size_t>(tile.texture)];
    // The converter carries this byte and never reads it; the terrain class
    // there helps when reading a level's bytes by hand.
    record.unknown_attrib = static_cast<std::uint8_t>(kind_of_texture[static_cast<std::size_t>(tile.texture)]);
    for (std::size_t i = 0; i < 25; ++i)
      record.samples[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(127 - tile.block[i]));
  }
  double total_error = 0;
  for (std::size_t cell = 0; cell < cell_count; ++cell)
    for (std::size_t i : SHOWN) {
      const int error = std::abs(tiling.tiles[tiling.cell_tile[cell]].block[i] - exact[cell][i]);
      level.worst_error = std::max(level.worst_error, error);
      total_error += error;
    }
  level.mean_error = cell_count > 0 ? total_error / (16.0 * static_cast<double>(cell_count)) : 0.0;
  return level;
}

// ---------------------------------------------------------------------------
// Command line

bool ParseNumber(const char* text, std::uint64_t max, std::uint64_t& out) {
  const std::string s(text);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size() && !s.empty() && out <= max;
}

int Usage() {
  std::fputs(
      "usage: make_level [--textures N] <width> <height> <seed> <out_dir>\n"
      "  width, height: level size in cells, 1 .. 65535 each, at most 262,144 cells\n"
      "  seed: unsigned 64-bit number; the same arguments always give the same files\n"
      "  --textures N (or --textures=N): a bank of N distinct textures, 1 .. 65535 and\n"
      "    at most width * height, each shown by at least one cell (default: 34\n"
      "    textures that follow the terrain)\n"
      "  writes <out_dir>/level.hmp, level.bank and level.texmap (out_dir is created)\n",
      stderr);
  return EXIT_USAGE;
}

// A refusal with its reason, then the usage.
int Refuse(const std::string& reason) {
  std::fprintf(stderr, "make_level: %s\n", reason.c_str());
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  // Options come before the four positional arguments.
  std::uint64_t textures = 0;  // 0: the default bank
  int at = 1;
  for (; at < argc && std::string(argv[at]).rfind("--", 0) == 0; ++at) {
    const std::string option = argv[at];
    const char* value = nullptr;
    if (option == "--textures" && at + 1 < argc) {
      value = argv[++at];
    } else if (option.rfind("--textures=", 0) == 0) {
      value = argv[at] + std::string("--textures=").size();
    } else {
      return Refuse("unknown option or missing value: " + option);
    }
    if (textures != 0) return Refuse("--textures given twice");
    if (!ParseNumber(value, MAX_TEXTURES, textures) || textures == 0)
      return Refuse("--textures takes a number from 1 to " + std::to_string(MAX_TEXTURES) + ", not '" + value + "'");
  }
  std::uint64_t width = 0, height = 0, seed = 0;
  if (argc - at != 4 || !ParseNumber(argv[at], 65535, width) || !ParseNumber(argv[at + 1], 65535, height) ||
      !ParseNumber(argv[at + 2], UINT64_MAX, seed) || width == 0 || height == 0 || width * height > MAX_CELLS ||
      argv[at + 3][0] == '\0') {
    return Usage();
  }
  if (textures > width * height) {
    return Refuse(std::to_string(textures) + " textures need at least as many cells, and a " + std::to_string(width) +
                  " x " + std::to_string(height) + " level has " + std::to_string(width * height));
  }
  try {
    const TLevel level = MakeLevel(static_cast<int>(width), static_cast<int>(height), seed, textures);
    const std::filesystem::path dir(argv[at + 3]);
    std::filesystem::create_directories(dir);
    levelfiles::WriteBytes((dir / "level.hmp").string(), levelfiles::EncodeHeightmap(level.heightmap));
    levelfiles::WriteBytes((dir / "level.bank").string(), levelfiles::EncodeBank(level.bank));
    // The converter never loads a map's last entry; -1 there names no texture.
    levelfiles::WriteBytes((dir / "level.texmap").string(), levelfiles::EncodeIndexMap(level.index_map, -1));
    std::printf(
        "level %d x %d: %zu textures, %zu tiles, shown heights within %d hundredths of the terrain (mean %.2f)\n",
        static_cast<int>(width), static_cast<int>(height), level.bank.size(), level.heightmap.tiles.size(),
        level.worst_error, level.mean_error);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_level: %s\n", error.what());
    return EXIT_WRITE_FAILED;
  }
  return EXIT_OK;
}
