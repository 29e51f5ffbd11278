#include "level/level_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "services/byte_source.hpp"
#include "services/checked_file.hpp"
#include "services/fatal_error.hpp"

namespace vomesh {
namespace {

// The heightmap's 40-byte header and the offsets of the fields it uses.
constexpr std::int64_t HEADER_SIZE = 40;
constexpr int HEADER_TILE_COUNT_AT = 24;        // 16-bit
constexpr int HEADER_TILE_OFFSET_AT = 28;       // 32-bit signed
constexpr int HEADER_WIDTH_AT = 36;             // 16-bit, in cells
constexpr int HEADER_HEIGHT_AT = 38;            // 16-bit, in cells
constexpr std::int64_t BANK_INDEX_SIZE = 2048;  // a texture: 64 x 64 pixels, 4 bits each
constexpr std::int64_t BANK_PALETTE_SIZE = 48;  // its palette: 16 RGB entries
constexpr std::int64_t BANK_RECORD_SIZE = BANK_INDEX_SIZE + BANK_PALETTE_SIZE;
// A bank record's palette: 16 RGB entries, one for each 4-bit colour number.
struct TRGB {
  std::uint8_t r, g, b;
};
static_assert(sizeof(TRGB) == 3);
using TPalette = TRGB[16];

// Records of consecutive textures go into one read, up to this many (268 KB).
constexpr std::int64_t RUN_RECORDS = 128;

// Expands (w * h) / 2 bytes of packed 4-bit colour numbers (high nibble =
// left pixel) into w * h RGB pixels, 3 bytes each, through `pal`.
void Expand4bitToRGB(const std::uint8_t* indices, std::uint16_t w, std::uint16_t h, std::uint8_t* image,
                     const TPalette& pal) {
  std::int64_t pairs = std::int64_t{w} * h / 2;
  for (std::int64_t i = 0; i < pairs; ++i) {
    std::uint8_t index = indices[i];
    std::memcpy(image + 6 * i, &pal[index >> 4], 3);
    std::memcpy(image + 6 * i + 3, &pal[index & 15], 3);
  }
}

// Expands one bank record: 2048 bytes of packed colour numbers, then the
// record's own palette.
void ExpandRecord(const std::uint8_t* record, std::uint8_t* image) {
  TPalette palette;
  std::memcpy(palette, record + BANK_INDEX_SIZE, BANK_PALETTE_SIZE);
  Expand4bitToRGB(record, TEX_WIDTH, TEX_HEIGHT, image, palette);
}

// Walks every cell to the texture it shows and returns the numbers of the
// shown textures, sorted, each once; fills slot_of_entry, where a texture's
// slot is its place among them. A cell whose chain leaves its tables is
// passed over here; the export reports it.
std::vector<std::int32_t> ShownTextures(TLevel& level) {
  std::vector<std::uint32_t>& slot_of_entry = level.slot_of_entry;
  slot_of_entry.assign(
      static_cast<std::size_t>(std::clamp<std::int64_t>(level.texture_index_map_length, 0, MAP_ENTRIES_REACHED)),
      NO_TEXTURE_SLOT);
  std::vector<std::int32_t> numbers;
  for (std::int64_t y = 0; y < level.height; ++y) {
    for (std::int64_t x = 0; x < level.width; ++x) {
      const TCellTexture cell = ResolveCellTexture(level, x, y);
      if (cell.fault != TCellTexture::NONE) continue;
      // Each entry's number once: at most MAP_ENTRIES_REACHED numbers.
      std::uint32_t& slot = slot_of_entry[static_cast<std::size_t>(cell.map_idx)];
      if (slot == NO_TEXTURE_SLOT) {
        slot = 0;  // named; its slot follows once the numbers are sorted
        numbers.push_back(cell.texture_idx);
      }
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (std::size_t entry = 0; entry < slot_of_entry.size(); ++entry) {
    if (slot_of_entry[entry] == NO_TEXTURE_SLOT) continue;
    const std::int32_t number = LoadI32LE(level.texture_index_map.data() + MAP_ENTRY_BYTES * entry);
    slot_of_entry[entry] =
        static_cast<std::uint32_t>(std::lower_bound(numbers.begin(), numbers.end(), number) - numbers.begin());
  }
  return numbers;
}

// Reads the entries of the texture index map that a tile can reach, and
// takes the map's length from the file's size: the last whole entry of the
// file is not part of the map. Only the reached entries are read, so a map
// of any length costs at most 256 KB.
void ReadIndexMap(TLevel& level, TByteSource& map_file) {
  map_file.Open();
  const std::int64_t n = map_file.Size() / MAP_ENTRY_BYTES - 1;
  if (n < 0) RaiseRangeError("reading " + map_file.ShownName() + ", which holds no whole entry");
  const std::int64_t reached = std::min(n, MAP_ENTRIES_REACHED);
  level.texture_index_map = AllocateBlock(static_cast<std::uint64_t>(reached) * MAP_ENTRY_BYTES);
  level.texture_index_map_length = n;
  map_file.Read(level.texture_index_map.data(), reached * MAP_ENTRY_BYTES);
  map_file.Close();
}

// The texture bank, open for reading: its texture count from its size, and
// the expansion of the textures that cells show. The first record is read
// at once: a bank that cannot be read at all ends the run on opening,
// before the map is opened.
class TBankReader {
 public:
  TBankReader(TByteSource& bank, TLevel& level) : bank_(bank), level_(level) {
    bank_.Open();
    const std::int64_t texture_count = bank_.Size() / BANK_RECORD_SIZE;
    // A texture index map's entries are signed 32-bit numbers: they name
    // no texture past the first 2^31.
    if (texture_count > BANK_TEXTURES_MAX) {
      RaiseInvalidInput("the texture bank " + bank_.ShownName() + " has " + std::to_string(texture_count) +
                        " textures, more than the " + std::to_string(BANK_TEXTURES_MAX) +
                        " that a texture index map can name");
    }
    level_.texture_count = texture_count;
    run_ = AllocateBlock(static_cast<std::uint64_t>(std::min(texture_count, RUN_RECORDS) * BANK_RECORD_SIZE));
    if (texture_count > 0) {
      bank_.Read(run_.data(), BANK_RECORD_SIZE);
      position_ = BANK_RECORD_SIZE;
    }
  }

  // Expands the textures `numbers` (sorted, each once) into the level's
  // textures, in that order. The reads move forward through the bank: a
  // run of consecutive records in one read, a seek only where the run does
  // not start where the last one ended. The scratch buffer is released
  // before the bank is closed.
  void ExpandShown(const std::vector<std::int32_t>& numbers) {
    const auto shown = static_cast<std::int64_t>(numbers.size());
    level_.textures = AllocateBlock(static_cast<std::uint64_t>(shown) * TEX_BYTES);
    for (std::int64_t first = 0; first < shown;) {
      std::int64_t end = first + 1;
      while (end < shown && end - first < RUN_RECORDS && numbers[end] == numbers[end - 1] + 1) ++end;
      ReadRun(numbers[first], end - first);
      for (std::int64_t k = first; k < end; ++k)
        ExpandRecord(run_.data() + (k - first) * BANK_RECORD_SIZE, level_.textures.data() + k * TEX_BYTES);
      first = end;
    }
    run_.Reset();
  }

 private:
  // Reads `count` records from record `number` on into the scratch buffer.
  void ReadRun(std::int32_t number, std::int64_t count) {
    const std::int64_t offset = std::int64_t{number} * BANK_RECORD_SIZE;
    if (offset != position_) bank_.Seek(offset);
    bank_.Read(run_.data(), count * BANK_RECORD_SIZE);
    position_ = offset + count * BANK_RECORD_SIZE;
  }

  TByteSource& bank_;
  TLevel& level_;
  TBlock run_;  // records of consecutive textures, up to RUN_RECORDS
  std::int64_t position_ = 0;
};

// A stream (a pipe, a FIFO, a device) is read into memory in pieces of
// this size, so that a short stream holds no more than it gave.
constexpr std::int64_t STREAM_PIECE = std::int64_t{1} << 20;

// Appends the stream's next bytes to `bytes` until it holds `limit` bytes
// or the stream ends.
void ReadStreamTo(TBinaryFile& file, std::vector<std::uint8_t>& bytes, std::int64_t limit) {
  while (static_cast<std::int64_t>(bytes.size()) < limit) {
    const auto held = static_cast<std::int64_t>(bytes.size());
    const std::int64_t want = std::min(limit - held, STREAM_PIECE);
    bytes.resize(static_cast<std::size_t>(held + want));
    const std::int64_t got = file.ReadUpTo(bytes.data() + held, want);
    bytes.resize(static_cast<std::size_t>(held + got));
    if (got < want) return;
  }
}

// Reads the stream up to `limit` bytes, the most that the reader of `what`
// can ever use; a stream that goes on past them (/dev/zero) is refused.
void ReadBoundedStream(TBinaryFile& file, std::vector<std::uint8_t>& bytes, std::int64_t limit, const char* what) {
  ReadStreamTo(file, bytes, limit);
  if (static_cast<std::int64_t>(bytes.size()) < limit) return;
  std::uint8_t extra;
  if (file.ReadUpTo(&extra, 1) > 0) {
    RaiseInvalidInput(std::string(what) + " " + file.ShownName() + " is a stream that goes on past the " +
                      std::to_string(limit) + " bytes that it can use");
  }
}

// A heightmap stream: its header, then as far as the cell grid and the tile
// table that the header names reach; nothing past them is held.
void ReadHeightmapStream(TBinaryFile& file, std::vector<std::uint8_t>& bytes) {
  ReadStreamTo(file, bytes, HEADER_SIZE);
  std::int64_t needed = HEADER_SIZE;
  if (static_cast<std::int64_t>(bytes.size()) == HEADER_SIZE) {
    const std::int64_t cells_size =
        std::int64_t{LoadU16LE(bytes.data() + HEADER_WIDTH_AT)} * LoadU16LE(bytes.data() + HEADER_HEIGHT_AT) * 2;
    const std::int64_t tile_offset = LoadI32LE(bytes.data() + HEADER_TILE_OFFSET_AT);
    const std::int64_t tiles_size =
        std::int64_t{LoadU16LE(bytes.data() + HEADER_TILE_COUNT_AT)} * static_cast<std::int64_t>(sizeof(TTile));
    needed = std::max(HEADER_SIZE + cells_size, tile_offset >= 0 ? tile_offset + tiles_size : 0);
  }
  ReadBoundedStream(file, bytes, needed, "the heightmap");
}

// A texture index map stream: the entries a tile can reach, the entry past
// them that ends the map, and a partial entry.
void ReadMapStream(TBinaryFile& file, std::vector<std::uint8_t>& bytes) {
  ReadBoundedStream(file, bytes, (MAP_ENTRIES_REACHED + 1) * MAP_ENTRY_BYTES + (MAP_ENTRY_BYTES - 1),
                    "the texture index map");
}

// The bytes that a texture bank stream may hold: the records up to the
// highest texture number that the reached entries of the loaded map name,
// and at least as many records as there are reached entries, so that a bank
// of unused records converts as its file does; then a partial record, which
// a bank file may end with too. Nothing past the highest named number is
// ever shown.
std::int64_t BankStreamBytes(const TLevel& level) {
  std::int64_t records = MAP_ENTRIES_REACHED;
  const std::int64_t entries = std::min(level.texture_index_map_length, MAP_ENTRIES_REACHED);
  for (std::int64_t entry = 0; entry < entries; ++entry) {
    const std::int64_t number = LoadI32LE(level.texture_index_map.data() + MAP_ENTRY_BYTES * entry);
    records = std::max(records, number + 1);
  }
  return records * BANK_RECORD_SIZE + (BANK_RECORD_SIZE - 1);
}

// The source of the input `name`: the file on disk when it is a regular
// file, else the bytes that `read_stream` takes from it, held in `held`.
// Either way the readers meet the same bytes, so a stream converts as the
// same bytes in a file would.
template <typename TReadStream>
std::unique_ptr<TByteSource> InputSource(const std::string& name, std::vector<std::uint8_t>& held,
                                         TReadStream read_stream) {
  TBinaryFile file(name);
  file.OpenRead();
  if (!file.IsStream()) {
    file.Close();
    return std::make_unique<TDiskSource>(name);
  }
  read_stream(file, held);
  file.Close();
  return std::make_unique<TMemorySource>(name, std::span<const std::uint8_t>(held.data(), held.size()));
}

}  // namespace

void LoadHeightmap(TLevel& level, const std::string& fname) {
  std::vector<std::uint8_t> held;
  const std::unique_ptr<TByteSource> file = InputSource(fname, held, ReadHeightmapStream);
  LoadHeightmap(level, *file);
}

void LoadHeightmap(TLevel& level, TByteSource& file) {
  file.Open();

  // The header in one read; only four of its fields are interpreted.
  std::uint8_t header[HEADER_SIZE];
  file.Read(header, HEADER_SIZE);
  const std::uint16_t tile_count = LoadU16LE(header + HEADER_TILE_COUNT_AT);
  const std::int32_t tile_offset = LoadI32LE(header + HEADER_TILE_OFFSET_AT);
  level.width = LoadU16LE(header + HEADER_WIDTH_AT);
  level.height = LoadU16LE(header + HEADER_HEIGHT_AT);

  // The grid right behind the header, in one read. 64-bit: a grid of 2^30
  // cells or more must not wrap to a negative or too small size.
  std::int64_t cells_size = std::int64_t{level.width} * level.height * 2;
  file.RequireAvailable(HEADER_SIZE, cells_size);
  level.cell_tiles = AllocateBlock(static_cast<std::uint64_t>(cells_size));
  file.Read(level.cell_tiles.data(), cells_size);

  // The tile table, found by its offset alone, in one read: a table that
  // the file does not hold whole is a short read either way.
  file.Seek(tile_offset);
  level.tile_count = tile_count;
  level.tiles = AllocateBlock(std::uint64_t{tile_count} * sizeof(TTile));
  file.Read(level.tiles.data(), std::int64_t{tile_count} * static_cast<std::int64_t>(sizeof(TTile)));

  file.Close();
}

void LoadTextures(TLevel& level, const std::string& bank_fname, const std::string& texmap_fname) {
  // The bank is opened first, as the readers open it: a bank that cannot
  // be opened ends the run before the map is looked at. A bank stream is
  // read once the map is loaded, since the texture numbers that the map
  // names bound the records it can use; the loader then reads the map's
  // reached entries (at most 256 KB) again, as it does for a bank file.
  std::vector<std::uint8_t> map_held;
  std::unique_ptr<TByteSource> map;
  const auto open_map = [&] { map = InputSource(texmap_fname, map_held, ReadMapStream); };
  std::vector<std::uint8_t> bank_held;
  const std::unique_ptr<TByteSource> bank =
      InputSource(bank_fname, bank_held, [&](TBinaryFile& file, std::vector<std::uint8_t>& bytes) {
        open_map();
        ReadIndexMap(level, *map);
        ReadBoundedStream(file, bytes, BankStreamBytes(level), "the texture bank");
      });
  if (!map) open_map();
  LoadTextures(level, *bank, *map);
}

void LoadTextures(TLevel& level, TByteSource& bank, TByteSource& map) {
  TBankReader reader(bank, level);
  ReadIndexMap(level, map);
  reader.ExpandShown(ShownTextures(level));
  bank.Close();
}

}  // namespace vomesh
