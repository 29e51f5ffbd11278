// The names of staged temporaries and kept copies: what a run writes, and
// which folder entries the clean-up reads as one of them. Only the exact
// form ".<part>.vomesh-<process>-<number>.tmp|.old", with decimal numbers
// as a run writes them, is one; near misses are a user's files.
#include "services/staged_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vomesh {
namespace {

// Every name written for each output, kind, process and attempt must fit the 255-byte limit on a
// file name and parse back to its kind, its process and at most the first 200 characters of its
// output.
TEST(StagedNames, WrittenNamesReadBack) {
  // Longer than 200, so the part read back is cut short: these 300 characters come back as 200.
  const std::string long_name(300, 'n');
  struct TCase {
    std::string output;
    TStagedKind kind;
    // One case uses the largest 64-bit value, which must come back whole.
    std::uint64_t process;
  } cases[] = {
      {"level_tex.pnm", TStagedKind::TEMPORARY, 4711},
      {"heightmap.obj", TStagedKind::KEPT, 1},
      {".hidden.glb", TStagedKind::TEMPORARY, 18446744073709551615ull},
      {long_name, TStagedKind::KEPT, 4194304},
  };
  for (const TCase& c : cases) {
    // Only the attempt varies within a case; the number passed stays the same.
    for (std::uint64_t attempt : {0, 1, 99, 250}) {
      const std::string name = StagedFileName(c.output, c.kind, c.process, 0xABCDEF12345ull, attempt);
      SCOPED_TRACE(name);
      EXPECT_LE(name.size(), 255u);
      const auto parsed = ParseStagedFileName(name);
      // ASSERT ends this pass of the loop, so parsed is never dereferenced when it is empty.
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->output_part, c.output.substr(0, 200));
      EXPECT_EQ(parsed->kind, c.kind);
      EXPECT_EQ(parsed->process, c.process);
    }
  }
  // With attempt 0, the number 0x1000005 is written as 5, its remainder modulo 16777216; the
  // parser accepts numbers up to 16777215 only.
  EXPECT_EQ(StagedFileName("a.glb", TStagedKind::TEMPORARY, 12, 0x1000005, 0), ".a.glb.vomesh-12-5.tmp");
  EXPECT_EQ(StagedFileName("a.glb", TStagedKind::KEPT, 12, 0, 0), ".a.glb.vomesh-12-0.old");
}

// The part runs up to the last ".vomesh-", so an entry with two markers keeps the first as its
// part; an empty part or one over 200 characters is refused, and so is any number with a leading
// zero, a sign, a space or a value past its limit.
TEST(StagedNames, OnlyTheExactFormIsAStagedName) {
  const std::string part200(200, 'p');
  struct TCase {
    std::string entry;
    const char* output_part;  // nullptr: not a staged name
  } cases[] = {
      {".level_tex.pnm.vomesh-4711-93.tmp", "level_tex.pnm"},
      {".heightmap.obj.vomesh-1-0.old", "heightmap.obj"},
      {".a.vomesh-1-16777215.tmp", "a"},
      {"..vomesh-1-2.tmp.vomesh-3-4.tmp", ".vomesh-1-2.tmp"},
      {".x.y.z.vomesh-7-7.old", "x.y.z"},
      {"." + part200 + ".vomesh-7-7.tmp", part200.c_str()},
      // near misses
      {".y.vomesh-1.tmp", nullptr},
      {".x.vomesh--.tmp", nullptr},
      {".x.vomesh-1-.tmp", nullptr},
      {".x.vomesh--1.tmp", nullptr},
      {".thesis.odt.vomesh-2024-05.tmp", nullptr},
      {".x.vomesh-01-2.tmp", nullptr},
      {".x.vomesh-1-2-3.tmp", nullptr},
      {".x.vomesh-1-16777216.tmp", nullptr},
      {".x.vomesh-1-2x.tmp", nullptr},
      {".x.vomesh-+1-2.tmp", nullptr},
      {".x.vomesh- 1-2.tmp", nullptr},
      {".x.vomesh-18446744073709551616-2.tmp", nullptr},
      {".x.vomesh-1-2.tmp~", nullptr},
      {".x.vomesh-1-2.bak", nullptr},
      {".x.vomesh-1-2.TMP", nullptr},
      {"x.vomesh-1-2.tmp", nullptr},
      {".vomesh-1-2.tmp", nullptr},
      {"..vomesh-1-2.tmp", nullptr},
      {".x.vomesh_1-2.tmp", nullptr},
      {".x.VOMESH-1-2.tmp", nullptr},
      {".tmp", nullptr},
      {"", nullptr},
      {"." + part200 + "p.vomesh-7-7.tmp", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto parsed = ParseStagedFileName(c.entry);
    // A near miss must yield no value at all, not a partial parse.
    if (c.output_part == nullptr) {
      EXPECT_FALSE(parsed.has_value());
    } else {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(parsed->output_part, c.output_part);
    }
  }
}

}  // namespace
}  // namespace vomesh
