#include "tovik_world.hpp"

#include <algorithm>
#include <cstring>

#include "services/checked_file.hpp"
#include "services/fatal_error.hpp"
#include "services/number_format.hpp"
#include "services/text_stream.hpp"

namespace vomesh {
namespace {

constexpr std::int64_t HEADER_SIZE = 40;
constexpr std::int64_t BANK_INDEX_SIZE = 2048;  // tex_size: 64 x 64 pixels, 4 bits each
constexpr std::int64_t BANK_PALETTE_SIZE = 48;  // palette_size: 16 RGB entries
constexpr int FIXED_WIDTH = 10;
constexpr int FIXED_DECIMALS = 6;

// A header may claim far more data than its file holds. Before allocating a
// buffer that a read will fill, make sure a regular file can deliver it, so
// that such a file ends in "Read past end of file" instead of first asking
// for gigabytes. Pipes and devices have no size to compare with; their short
// read gives the same report.
void RequireAvailable(TBinaryFile& file, std::int64_t position, std::int64_t n) {
  std::int64_t size = file.Size();
  if (size > 0 && n > size - position) RaiseError(ERR_READ_PAST_EOF);
}

// Little-endian fields, whatever the byte order of the machine.
std::uint16_t LoadWordLE(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::int32_t LoadLongIntLE(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24));
}

std::uint16_t ReadWord(TBinaryFile& file) {
  std::uint8_t b[2];
  file.Read(b, 2);
  return LoadWordLE(b);
}

std::int32_t ReadLongInt(TBinaryFile& file) {
  std::uint8_t b[4];
  file.Read(b, 4);
  return LoadLongIntLE(b);
}

}  // namespace

TWorld::TWorld() = default;

// Every buffer is a TBlock that releases itself once; an absent one is empty.
TWorld::~TWorld() = default;

void TWorld::LoadFromFiles(const std::string& hmp, const std::string& tex, const std::string& texmap) {
  LoadHeightmap(hmp);
  LoadTextures(tex, texmap);
}

void TWorld::ExportToOBJ(const std::string& objfname) {
  // The vertex array is by far the largest buffer the export fills itself.
  // Its memory is made ready on the other processor while the picture is
  // written, and handed to GenerateVertices, which otherwise allocates it.
  TBlockInAdvance vertex_memory(std::uint64_t{heightmap.width} * TILE_WIDTH * heightmap.height * TILE_WIDTH *
                                sizeof(TVertex3f));
  GenerateCompositeTexture();
  HeightmapToTexture();
  vertex_array = vertex_memory.Take();
  GenerateVertices();
  WriteToOBJ(objfname);
}

// ---------------------------------------------------------------- loading

void TWorld::LoadHeightmap(const std::string& fname) {
  TBinaryFile file(fname);
  file.OpenRead();

  // The header in its nine reads; only four fields are interpreted.
  std::uint8_t buffer[16];
  file.Read(buffer, 16);
  file.Read(buffer, 4);
  file.Read(buffer, 4);
  std::uint16_t tile_count = ReadWord(file);
  file.Read(buffer, 2);
  std::int32_t tile_offset = ReadLongInt(file);
  file.Read(buffer, 4);
  heightmap.width = ReadWord(file);
  heightmap.height = ReadWord(file);

  // The grid right behind the header, in one read. 64-bit: a grid of 2^30
  // cells or more must not wrap to a negative or too small size.
  std::int64_t blk_size = std::int64_t{heightmap.width} * heightmap.height * 2;
  RequireAvailable(file, HEADER_SIZE, blk_size);
  heightmap.blk = AllocateBlock(static_cast<std::uint64_t>(blk_size));
  file.Read(heightmap.blk.data(), blk_size);

  // The tile table, found by its offset alone, in one read: a table that
  // the file does not hold whole is a short read either way.
  file.Seek(tile_offset);
  heightmap.tile_count = tile_count;
  heightmap.tiles = AllocateBlock(std::uint64_t{tile_count} * sizeof(TTile));
  file.Read(heightmap.tiles.data(), std::int64_t{tile_count} * static_cast<std::int64_t>(sizeof(TTile)));

  file.Close();
}

void TWorld::LoadTextures(const std::string& tex_fname, const std::string& texidx_fname) {
  TBinaryFile bank(tex_fname);
  bank.OpenRead();
  std::int64_t texture_count = bank.Size() / (BANK_INDEX_SIZE + BANK_PALETTE_SIZE);
  // All expanded textures live in one block, texture i at i * TEX_BYTES; the
  // bank's own size backs the request.
  heightmap.textures = AllocateBlock(static_cast<std::uint64_t>(texture_count) * TEX_BYTES);
  heightmap.texture_count = static_cast<std::int32_t>(texture_count);
  {
    TBlock buf = AllocateBlock(BANK_INDEX_SIZE);
    TRGB palette[16];
    for (std::int64_t i = 0; i < texture_count; ++i) {
      std::uint8_t* image = heightmap.textures.data() + i * TEX_BYTES;
      bank.Read(buf.data(), BANK_INDEX_SIZE);
      bank.Read(palette, BANK_PALETTE_SIZE);
      Convert_4bit_to_32bit(buf.data(), TEX_WIDTH, TEX_HEIGHT, image, palette);
    }
  }  // the scratch buffer is released here, before the bank is closed
  bank.Close();

  TBinaryFile map_file(texidx_fname);
  map_file.OpenRead();
  // The last whole entry of the file is not part of the map.
  std::int64_t n = map_file.Size() / 4 - 1;
  if (n < 0) RaiseError(ERR_RANGE);
  heightmap.texture_index_map = AllocateBlock(static_cast<std::uint64_t>(n) * 4);
  heightmap.texture_index_map_length = n;
  map_file.Read(heightmap.texture_index_map.data(), n * 4);
  map_file.Close();
}

void Convert_4bit_to_32bit(const std::uint8_t* indices, std::uint16_t w, std::uint16_t h,
                           std::uint8_t* image, const TPalette_4bit& pal) {
  std::int64_t pairs = std::int64_t{w} * h / 2;
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::uint8_t index = indices[i];
    std::memcpy(image + 6 * i, &pal[index >> 4], 3);
    std::memcpy(image + 6 * i + 3, &pal[index & 15], 3);
  }
}

// ---------------------------------------------------------------- composite texture

void CopyTexToXY(std::uint8_t* image, const std::uint8_t* texture, std::int64_t x, std::int64_t y,
                 std::int64_t stride, int first_row, int rows) {
  std::uint8_t* dest = image + y * stride + x * 3;
  const std::uint8_t* source = texture + first_row * TEX_WIDTH * 3;
  for (int row = 0; row < rows; ++row) {
    std::memcpy(dest, source, TEX_WIDTH * 3);
    dest += stride;
    source += TEX_WIDTH * 3;
  }
}

namespace {

// Bytes of pixel data handed to the file per write. The picture's header goes
// in a write of its own, then every write but the last is this long,
// wherever rows begin: the page cache takes the file fastest in such pieces
// (measured against writes of whole bands of rows, which straddle page and
// block boundaries, and against larger pieces, whose large blocks of
// contiguous memory were several times slower to obtain).
constexpr std::int64_t CHUNK_BYTES = 1 << 20;
constexpr std::int64_t TEX_ROW_BYTES = TEX_WIDTH * 3;

}  // namespace

void TWorld::GenerateCompositeTexture() {
  const std::int64_t width = heightmap.width;
  const std::int64_t height = heightmap.height;
  const auto* blk = reinterpret_cast<const std::uint8_t*>(heightmap.blk.data());
  const auto* tiles = reinterpret_cast<const TTile*>(heightmap.tiles.data());
  const std::uint8_t* map = heightmap.texture_index_map.data();
  const std::int64_t last_map_index = heightmap.texture_index_map_length - 1;

  // Resolves a cell to its texture. Every index is checked against its
  // table: a level that points outside one ends the run as invalid input
  // before any output file is touched.
  auto texture_of_cell = [&](std::int64_t cell) -> const std::uint8_t* {
    std::uint16_t tile_idx = LoadWordLE(blk + 2 * cell);
    if (tile_idx >= heightmap.tile_count) RaiseError(ERR_INVALID_INPUT);
    std::int64_t texmap_idx = LoadWordLE(reinterpret_cast<const std::uint8_t*>(&tiles[tile_idx].texture_index));
    if (last_map_index < 0) RaiseError(ERR_INVALID_INPUT);
    if (texmap_idx > last_map_index) texmap_idx = 0;
    std::int32_t texture_idx = LoadLongIntLE(map + 4 * texmap_idx);
    if (texture_idx < 0 || texture_idx >= heightmap.texture_count) RaiseError(ERR_INVALID_INPUT);
    return heightmap.textures.data() + std::int64_t{texture_idx} * TEX_BYTES;
  };

  const std::int64_t cells = width * height;
  for (std::int64_t cell = 0; cell < cells; ++cell) texture_of_cell(cell);

  const std::int64_t stride = width * TEX_WIDTH * 3;
  const std::int64_t image_rows = height * TEX_HEIGHT;
  const std::int64_t image_size = stride * image_rows;
  // The memory the image needs is asked for before anything is written, so
  // that a level too large for it ends without a picture file. It is not
  // touched while the file is written.
  world_texture = AllocateBlock(static_cast<std::uint64_t>(image_size));

  // Image row py shows texture row py mod 64 of the cells of cell row
  // height - 1 - py div 64: the last cell row goes to the top of the picture.
  TBlock row_textures = AllocateBlock(static_cast<std::uint64_t>(width) * sizeof(const std::uint8_t*));
  auto* textures = reinterpret_cast<const std::uint8_t**>(row_textures.data());
  std::int64_t resolved_cell_row = -1;
  // Paints `count` bytes of image row py, from byte `from` of the row on, at
  // `dest`: whole cells through CopyTexToXY, a cell cut by either end of the
  // range in part.
  auto put_row_bytes = [&](std::int64_t py, std::int64_t from, std::int64_t count, std::uint8_t* dest) {
    const std::int64_t y = height - 1 - py / TEX_HEIGHT;
    if (y != resolved_cell_row) {
      for (std::int64_t x = 0; x < width; ++x) textures[x] = texture_of_cell(y * width + x);
      resolved_cell_row = y;
    }
    const int texture_row = static_cast<int>(py % TEX_HEIGHT);
    const std::int64_t row_offset = std::int64_t{texture_row} * TEX_ROW_BYTES;
    std::int64_t x = from / TEX_ROW_BYTES;
    const std::int64_t skip = from % TEX_ROW_BYTES;
    if (skip != 0) {
      const std::int64_t n = std::min(TEX_ROW_BYTES - skip, count);
      std::memcpy(dest, textures[x] + row_offset + skip, static_cast<std::size_t>(n));
      dest += n;
      count -= n;
      ++x;
    }
    for (; count >= TEX_ROW_BYTES; count -= TEX_ROW_BYTES, dest += TEX_ROW_BYTES, ++x) {
      CopyTexToXY(dest, textures[x], 0, 0, TEX_ROW_BYTES, texture_row, 1);
    }
    if (count > 0) std::memcpy(dest, textures[x] + row_offset, static_cast<std::size_t>(count));
  };
  // Paints bytes first .. first + count - 1 of the image at `dest`.
  auto put_bytes = [&](std::int64_t first, std::int64_t count, std::uint8_t* dest) {
    while (count > 0) {
      const std::int64_t py = first / stride;
      const std::int64_t from = first - py * stride;
      const std::int64_t n = std::min(stride - from, count);
      put_row_bytes(py, from, n, dest);
      first += n;
      dest += n;
      count -= n;
    }
  };

  // The picture file is written from one small buffer that is filled again
  // for every write: the pixels pass through the cache once on their way to
  // the file's pages instead of first filling gigabytes of fresh memory and
  // then being copied out of it.
  std::string header = Format("P6\n%d %d\n255\n", {static_cast<std::int32_t>(width * TEX_WIDTH),
                                                      static_cast<std::int32_t>(image_rows)});
  const std::int64_t chunk_bytes = std::min(CHUNK_BYTES, image_size);
  TBlock chunk = AllocateBlock(static_cast<std::uint64_t>(chunk_bytes));
  TBinaryFile file(TEXTURE_FNAME);
  file.Create();
  file.Write(header.data(), static_cast<std::int64_t>(header.size()));
  for (std::int64_t first = 0; first < image_size; first += chunk_bytes) {
    const std::int64_t n = std::min(chunk_bytes, image_size - first);
    put_bytes(first, n, chunk.data());
    file.Write(chunk.data(), n);
  }
  file.Close();

  // The world keeps the image as a view of the file's pixel data, which
  // holds exactly its bytes; where the file cannot be viewed (a device, a
  // file system without mappings), the image is painted into its own memory.
  TBlock view = ViewFile(TEXTURE_FNAME, static_cast<std::int64_t>(header.size()), static_cast<std::uint64_t>(image_size));
  if (!view.empty()) {
    world_texture = std::move(view);
  } else {
    put_bytes(0, image_size, world_texture.data());
  }
}

// ---------------------------------------------------------------- height image and vertices

void CopyTileToXY(std::uint8_t* image, const std::uint8_t* tile, std::int64_t x, std::int64_t y,
                  std::int64_t stride) {
  std::uint8_t* dest = image + y * stride + x;
  const std::uint8_t* source = tile + 20;  // sample row 4, column 0
  for (int k = 0; k < TILE_WIDTH; ++k) {
    std::memcpy(dest, source, TILE_WIDTH);
    dest += stride;
    source -= 5;
  }
}

void TWorld::HeightmapToTexture() {
  const std::int64_t width = heightmap.width;
  const std::int64_t height = heightmap.height;
  const auto* blk = heightmap.blk.data();
  const auto* tiles = reinterpret_cast<const TTile*>(heightmap.tiles.data());
  const std::int64_t stride = width * TILE_WIDTH;
  const std::int64_t image_size = stride * height * TILE_WIDTH;

  height_texture = AllocateBlock(static_cast<std::uint64_t>(image_size));
  std::uint8_t* image = height_texture.data();
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint16_t tile_idx = LoadWordLE(blk + 2 * (y * width + x));
      if (tile_idx >= heightmap.tile_count) RaiseError(ERR_INVALID_INPUT);
      CopyTileToXY(image, tiles[tile_idx].unknown, x * TILE_WIDTH, (height - y - 1) * TILE_WIDTH, stride);
    }
  }
  // Signed samples become unsigned heights: s + 128 modulo 256.
  for (std::int64_t i = 0; i < image_size; ++i) image[i] = static_cast<std::uint8_t>(image[i] + 128);
}

void TWorld::GenerateVertices() {
  const std::int64_t columns = std::int64_t{heightmap.width} * TILE_WIDTH;
  const std::int64_t rows = std::int64_t{heightmap.height} * TILE_WIDTH;
  const std::int64_t width_half = std::int64_t{heightmap.width} * 2;
  const std::int64_t height_half = std::int64_t{heightmap.height} * 2;
  constexpr double SCALE = 0.1;
  constexpr double HEIGHT_STEP = 0.01;

  vertex_count = columns * rows;
  // A block of the right size may have been made ready beforehand.
  const std::uint64_t vertex_bytes = static_cast<std::uint64_t>(vertex_count) * sizeof(TVertex3f);
  if (vertex_array.empty() || vertex_array.size() != vertex_bytes) vertex_array = AllocateBlock(vertex_bytes);
  auto* vertices = reinterpret_cast<PVertex3f>(vertex_array.data());
  if (vertex_count == 0) return;

  // Each coordinate depends on one thing only (x and u on the column, z and v
  // on the row, y on the height byte): compute every distinct value once, in
  // double precision rounded once to Single, then assemble the vertices.
  TBlock column_values = AllocateBlock(static_cast<std::uint64_t>(columns) * 2 * sizeof(float));
  auto* xs = reinterpret_cast<float*>(column_values.data());
  float* us = xs + columns;
  for (std::int64_t X = 0; X < columns; ++X) {
    xs[X] = static_cast<float>(static_cast<double>(X - width_half) * SCALE);
    us[X] = static_cast<float>(static_cast<double>(X) / static_cast<double>(columns));
  }
  float ys[256];
  for (int b = 0; b < 256; ++b) ys[b] = static_cast<float>(static_cast<double>(255 - b) * HEIGHT_STEP);

  const std::uint8_t* heights = height_texture.data();
  for (std::int64_t Y = 0; Y < rows; ++Y) {
    const float z = static_cast<float>(static_cast<double>(Y - height_half) * SCALE);
    const float v = static_cast<float>(static_cast<double>(Y) / static_cast<double>(rows));
    TVertex3f* row = vertices + Y * columns;
    const std::uint8_t* row_heights = heights + Y * columns;
    for (std::int64_t X = 0; X < columns; ++X) row[X] = TVertex3f{xs[X], ys[row_heights[X]], z, us[X], v};
  }
}

// ---------------------------------------------------------------- OBJ and material files

namespace {

// The text of one Single, rendered once and reused while the same value
// comes back. Texts that do not fit a slot are rendered every time.
struct TFixedSlot {
  std::uint32_t bits = 0;
  std::uint8_t length = 0;  // 0: slot empty
  char text[27];
};
static_assert(sizeof(TFixedSlot) == 32);

std::uint32_t BitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Writes the fixed-point text of `value` at `out` and returns the end. The
// slot remembers the last value rendered in it; a 32-byte copy is cheaper
// than a copy of the exact length, and the caller's room allows it.
char* PutFixed(char* out, float value, TFixedSlot& slot) {
  std::uint32_t bits = BitsOf(value);
  if (slot.length == 0 || slot.bits != bits) {
    char text[FIXED_TEXT_MAX];
    std::size_t n = RenderFixed(value, FIXED_WIDTH, FIXED_DECIMALS, text);
    if (n > sizeof slot.text) {
      slot.length = 0;
      std::memcpy(out, text, n);
      return out + n;
    }
    slot.bits = bits;
    slot.length = static_cast<std::uint8_t>(n);
    std::memcpy(slot.text, text, n);
  }
  std::memcpy(out, slot.text, sizeof slot.text);
  return out + slot.length;
}

// Room one assembled line may take: three texts of up to FIXED_TEXT_MAX
// characters, or two face lines of three references, plus the slack of the
// fixed-size copies.
constexpr std::size_t LINE_ROOM = 512;
// Lines are assembled in batches that share one claim on the stream.
constexpr std::int64_t LINES_PER_CLAIM = TTextStream::CLAIM_MAX / LINE_ROOM;
static_assert(LINES_PER_CLAIM >= 1);

// Assembles lines 0 .. count - 1 into `out`: put_line(i, p) writes line i at
// p, in at most LINE_ROOM bytes, and returns its end.
template <typename TPutLine>
void PutLines(TTextStream& out, std::int64_t count, TPutLine put_line) {
  for (std::int64_t first = 0; first < count; first += LINES_PER_CLAIM) {
    const std::int64_t end = std::min(count, first + LINES_PER_CLAIM);
    char* const start = out.Claim(LINE_ROOM * static_cast<std::size_t>(end - first));
    char* p = start;
    for (std::int64_t i = first; i < end; ++i) p = put_line(i, p);
    out.Commit(static_cast<std::size_t>(p - start));
  }
}

// The text "n/n" of a vertex reference, for numbers that go up one by one:
// the decimal digits are counted up in place instead of being divided out of
// the number every time. The last digit is kept apart from the others, which
// change only every tenth step: writing one digit into the stored text and
// then copying the whole text out again stalls the processor, so the
// frequent step must not touch the stored text. Vertex numbers have at most
// 11 digits.
class TReferenceText {
 public:
  void Set(std::uint64_t value) {
    last_ = static_cast<char>('0' + value % 10);
    length_ = value < 10 ? 0 : static_cast<int>(AppendUnsigned(leading_, value / 10) - leading_);
  }
  void Increment() {
    if (last_ != '9') {
      ++last_;
      return;
    }
    last_ = '0';
    length_ = IncrementDigits(leading_, length_);
  }
  // Writes the reference at `out`, which has 2 * DIGITS_ROOM + 2 bytes of
  // room, and returns its end.
  char* Put(char* out) const {
    std::memcpy(out, leading_, DIGITS_ROOM);
    out[length_] = last_;
    out[length_ + 1] = '/';
    out += length_ + 2;
    std::memcpy(out, leading_, DIGITS_ROOM);
    out[length_] = last_;
    return out + length_ + 1;
  }

 private:
  static constexpr std::size_t DIGITS_ROOM = 16;
  static_assert(DIGITS_ROOM >= 11 && DIGITS_ROOM <= UINT_TEXT_MAX);  // 10 leading digits and a carry
  char leading_[UINT_TEXT_MAX] = {};  // the digits but the last; none below 10
  int length_ = 0;
  char last_ = '0';
};

}  // namespace

void TWorld::WriteToOBJ(const std::string& objfname) {
  const std::int64_t columns = std::int64_t{heightmap.width} * TILE_WIDTH;
  const std::int64_t rows = std::int64_t{heightmap.height} * TILE_WIDTH;
  const auto* vertices = reinterpret_cast<const TVertex3f*>(vertex_array.data());

  TTextStream obj(objfname);
  obj.Create();
  obj.WriteStr("# TOVIK heightmap");
  obj.WriteLn();
  obj.WriteStr("mtllib ");
  obj.WriteStr(objfname);
  obj.WriteStr(".mtl");
  obj.WriteLn();

  // The grid has few distinct coordinates: x and u per column, z and v per
  // row, y per height byte. Each slot keeps the text of the value last seen
  // in its place and checks the value before reusing it, so every distinct
  // value is rendered about once and any other value is still rendered.
  TBlock column_slots = AllocateBlock(static_cast<std::uint64_t>(columns) * sizeof(TFixedSlot));
  auto* slots = reinterpret_cast<TFixedSlot*>(column_slots.data());
  TFixedSlot y_slots[256];
  TFixedSlot row_slot;

  for (std::int64_t c = 0; c < columns; ++c) slots[c].length = 0;
  for (std::int64_t y = 0; y < rows; ++y) {
    const TVertex3f* row = vertices + y * columns;
    const std::uint8_t* row_heights = height_texture.data() + y * columns;
    PutLines(obj, columns, [&](std::int64_t x, char* p) {
      *p++ = 'v';
      *p++ = ' ';
      p = PutFixed(p, row[x].x, slots[x]);
      *p++ = ' ';
      // y comes from the height byte, so the byte picks its slot.
      p = PutFixed(p, row[x].y, y_slots[row_heights[x]]);
      *p++ = ' ';
      p = PutFixed(p, row[x].z, row_slot);
      *p++ = '\r';
      *p++ = '\n';
      return p;
    });
  }

  for (std::int64_t c = 0; c < columns; ++c) slots[c].length = 0;
  row_slot.length = 0;
  for (std::int64_t y = 0; y < rows; ++y) {
    const TVertex3f* row = vertices + y * columns;
    PutLines(obj, columns, [&](std::int64_t x, char* p) {
      *p++ = 'v';
      *p++ = 't';
      *p++ = ' ';
      p = PutFixed(p, row[x].u, slots[x]);
      *p++ = ' ';
      p = PutFixed(p, row[x].v, row_slot);
      *p++ = '\r';
      *p++ = '\n';
      return p;
    });
  }

  obj.WriteStr("usemtl ");
  obj.WriteStr(MAT_NAME);
  obj.WriteLn();

  // Two triangles per grid square, corners a (X, Y), b (X + 1, Y), c (X,
  // Y + 1) and d (X + 1, Y + 1): "f a b c" and "f b d c". Moving one square
  // right, b becomes the next a and d the next c, and the new b and d are one
  // more than the old ones: each square only counts two numbers up.
  TReferenceText a, b, c, d;
  for (std::int64_t y = 0; y + 1 < rows; ++y) {
    const std::uint64_t row_start = static_cast<std::uint64_t>(y * columns) + 1;
    b.Set(row_start);
    d.Set(row_start + static_cast<std::uint64_t>(columns));
    PutLines(obj, columns - 1, [&](std::int64_t, char* p) {
      a = b;
      c = d;
      b.Increment();
      d.Increment();
      *p++ = 'f';
      *p++ = ' ';
      p = a.Put(p);
      *p++ = ' ';
      p = b.Put(p);
      *p++ = ' ';
      p = c.Put(p);
      *p++ = '\r';
      *p++ = '\n';
      *p++ = 'f';
      *p++ = ' ';
      p = b.Put(p);
      *p++ = ' ';
      p = d.Put(p);
      *p++ = ' ';
      p = c.Put(p);
      *p++ = '\r';
      *p++ = '\n';
      return p;
    });
  }
  obj.Close();

  SaveMaterialFile(objfname, MAT_NAME, TEXTURE_FNAME);
}

void SaveMaterialFile(const std::string& obj_fname, const std::string& mtl_name,
                      const std::string& texture_fname) {
  TTextStream mtl(obj_fname + ".mtl");
  mtl.Create();
  auto line = [&mtl](std::string_view first, std::string_view second = {}) {
    mtl.WriteStr(first);
    mtl.WriteStr(second);
    mtl.WriteLn();
  };
  line("# TOVIK heightmap");
  line("newmtl ", mtl_name);
  line("map_Kd ", texture_fname);
  line("Ka 1.000 1.000 1.000");
  line("Kd 1.000 1.000 1.000");
  line("Ks 1.000 1.000 1.000");
  line("Ns 100.0");
  line("illum 2");
  mtl.Close();
}

}  // namespace vomesh
