#include "classic/obj_writer.hpp"

#include <algorithm>
#include <cstring>

#include "classic/classic_names.hpp"
#include "services/buffered_output.hpp"
#include "services/checked_memory.hpp"
#include "services/number_format.hpp"

namespace vomesh {
namespace {

constexpr int FIXED_WIDTH = 10;
constexpr int FIXED_DECIMALS = 6;

// The text of one float, rendered once and reused while the same value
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
// slot remembers the last value rendered in it; copying the slot's whole
// text (27 bytes) is cheaper than a copy of the exact length, and the
// caller's room allows it.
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
constexpr std::int64_t LINES_PER_CLAIM = TBufferedOutput::CLAIM_MAX / LINE_ROOM;
static_assert(LINES_PER_CLAIM >= 1);

// Assembles lines 0 .. count - 1 into `out`: put_line(i, p) writes line i at
// p, in at most LINE_ROOM bytes, and returns its end.
template <typename TPutLine>
void PutLines(TBufferedOutput& out, std::int64_t count, TPutLine put_line) {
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
  char leading_[UINT_TEXT_MAX] = {};                                 // the digits but the last; none below 10
  int length_ = 0;
  char last_ = '0';
};

// The "v x y z" lines, row by row. `slots` holds one slot per column.
void WritePositions(TBufferedOutput& obj, const TGridVertex* vertices, const std::uint8_t* heights,
                    std::int64_t columns, std::int64_t rows, TFixedSlot* slots) {
  TFixedSlot y_slots[256];
  TFixedSlot row_slot;
  for (std::int64_t c = 0; c < columns; ++c) slots[c].length = 0;
  for (std::int64_t y = 0; y < rows; ++y) {
    const TGridVertex* row = vertices + y * columns;
    const std::uint8_t* row_heights = heights + y * columns;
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
}

// The "vt u v" lines, row by row, through the same column slots.
void WriteTextureCoordinates(TBufferedOutput& obj, const TGridVertex* vertices, std::int64_t columns, std::int64_t rows,
                             TFixedSlot* slots) {
  TFixedSlot row_slot;
  for (std::int64_t c = 0; c < columns; ++c) slots[c].length = 0;
  for (std::int64_t y = 0; y < rows; ++y) {
    const TGridVertex* row = vertices + y * columns;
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
}

// Two triangles per grid square, corners a (X, Y), b (X + 1, Y), c (X,
// Y + 1) and d (X + 1, Y + 1): "f a b c" and "f b d c". Moving one square
// right, b becomes the next a and d the next c, and the new b and d are one
// more than the old ones: each square only counts two numbers up.
void WriteFaces(TBufferedOutput& obj, std::int64_t columns, std::int64_t rows) {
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
}

}  // namespace

void WriteObjFile(const std::string& objfname, const TGridVertex* vertices, const std::uint8_t* heights,
                  std::int64_t columns, std::int64_t rows) {
  TBufferedOutput obj(objfname);
  obj.Create();
  obj.WriteStr("# TOVIK heightmap");
  obj.WriteLn();
  obj.WriteStr("mtllib ");
  obj.WriteStr(MaterialFileName(objfname));
  obj.WriteLn();

  // The grid has few distinct coordinates: x and u per column, z and v per
  // row, y per height byte. Each slot keeps the text of the value last seen
  // in its place and checks the value before reusing it, so every distinct
  // value is rendered about once and any other value is still rendered.
  TBlock column_slots = AllocateBlock(static_cast<std::uint64_t>(columns) * sizeof(TFixedSlot));
  auto* slots = reinterpret_cast<TFixedSlot*>(column_slots.data());
  WritePositions(obj, vertices, heights, columns, rows, slots);
  WriteTextureCoordinates(obj, vertices, columns, rows, slots);

  obj.WriteStr("usemtl ");
  obj.WriteStr(MAT_NAME);
  obj.WriteLn();
  WriteFaces(obj, columns, rows);
  obj.Close();
}

void WriteMaterialFile(const std::string& obj_fname, const std::string& mtl_name, const std::string& texture_fname) {
  TBufferedOutput mtl(MaterialFileName(obj_fname));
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

void WriteObjAndMaterial(const std::string& objfname, const TLevel& level, const TBlock& height_image,
                         const TBlock& vertex_array) {
  WriteObjFile(objfname, reinterpret_cast<const TGridVertex*>(vertex_array.data()), height_image.data(),
               std::int64_t{level.width} * GRID_POINTS_PER_CELL, std::int64_t{level.height} * GRID_POINTS_PER_CELL);
  WriteMaterialFile(objfname, MAT_NAME, TEXTURE_FNAME);
}

}  // namespace vomesh
