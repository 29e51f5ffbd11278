// The command line as a unit: its parsing (options, values, names, every
// refusal), the GLB's name in a folder, and what --help lists. The real
// program's answer to each kind of command line is in
// vomesh_program_test.cpp.
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

using testsupport::Joined;
using testsupport::TTempDir;
using vomesh::TGlbSettings;

// Each row gives a command line and every field the parse must produce. The rows fix several
// defaults: the filter is NEAREST unless --filter names another. Every argument from the first
// name on is kept in files, including any past the third.
TEST(CommandLine, ParsesOptionsValuesAndNames) {
  // Short aliases keep each row on one line. NEAREST is the expected filter in every row that
  // gives no --filter.
  const TGlbSettings::TFilter NEAREST = TGlbSettings::TFilter::NEAREST;
  const TGlbSettings::TFilter LINEAR = TGlbSettings::TFilter::LINEAR;
  // Rows are filled in member order, so reordering these fields would silently shift every row's
  // meaning.
  struct TCase {
    std::vector<std::string> args;
    std::string glb;
    TGlbSettings::TFilter filter;
    bool quantize, meshopt, help, version;
    std::vector<std::string> files;
  };
  const std::vector<TCase> cases = {
      {{"h", "b", "t"}, "", NEAREST, false, false, false, false, {"h", "b", "t"}},
      {{"--glb", "a.glb", "h", "b", "t"}, "a.glb", NEAREST, false, false, false, false, {"h", "b", "t"}},
      {{"--glb=a.glb", "--filter", "linear", "h", "b", "t"},
       "a.glb",
       LINEAR,
       false,
       false,
       false,
       false,
       {"h", "b", "t"}},
      {{"--glb", "a", "--filter=nearest", "--quantize", "h", "b", "t"},
       "a",
       NEAREST,
       true,
       false,
       false,
       false,
       {"h", "b", "t"}},
      {{"--meshopt", "--glb", "a", "h", "b", "t"}, "a", NEAREST, true, true, false, false, {"h", "b", "t"}},
      {{"--quantize", "--meshopt", "--glb", "a", "h", "b", "t"},
       "a",
       NEAREST,
       true,
       true,
       false,
       false,
       {"h", "b", "t"}},
      // A --glb value that begins with a dash but is no option of the
      // program is a name.
      {{"--glb", "./--quantize", "h", "b", "t"}, "./--quantize", NEAREST, false, false, false, false, {"h", "b", "t"}},
      {{"--glb", "-out.glb", "h", "b", "t"}, "-out.glb", NEAREST, false, false, false, false, {"h", "b", "t"}},
      {{"-h"}, "", NEAREST, false, false, true, false, {}},
      {{"--help", "h"}, "", NEAREST, false, false, true, false, {"h"}},
      {{"--version"}, "", NEAREST, false, false, false, true, {}},
      // "--" ends the options; "-" alone is a name; past the third name,
      // arguments that are no option of the program are ignored later.
      {{"--", "--glb", "b", "t"}, "", NEAREST, false, false, false, false, {"--glb", "b", "t"}},
      {{"-", "b", "t", "--fourth", "-x", "--"},
       "",
       NEAREST,
       false,
       false,
       false,
       false,
       {"-", "b", "t", "--fourth", "-x", "--"}},
      // Fewer than three names: options in the name's place are names.
      {{"h", "--glb", "x"}, "", NEAREST, false, false, false, false, {"h", "--glb", "x"}},
  };
  // The rows are checked in order, so the first refused row stops the test and hides the rows
  // after it.
  for (const TCase& c : cases) {
    // The trace prints the row's arguments, so a failure names the command line that caused it.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const vomesh::TParsedCommandLine parsed = vomesh::ParseCommandLine(c.args);
    // ASSERT, not EXPECT: a refused parse leaves nothing meaningful in command, so its fields are
    // not compared.
    ASSERT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.command.glb, c.glb);
    EXPECT_EQ(parsed.command.glb_settings.filter, c.filter);
    // Quantized() is compared rather than a stored flag. The "--meshopt" row without --quantize
    // still expects true, so meshopt alone turns quantizing on.
    EXPECT_EQ(parsed.command.glb_settings.Quantized(), c.quantize);
    EXPECT_EQ(parsed.command.glb_settings.meshopt, c.meshopt);
    EXPECT_EQ(parsed.command.help, c.help);
    EXPECT_EQ(parsed.command.version, c.version);
    EXPECT_EQ(parsed.command.files, c.files);
  }
}

// With no --terrain-colors the pixels per cell are 4. Both option orders and both the "=" and
// separate-value forms are accepted. A folder name that starts with a dash ("-dir") is taken as
// the name.
TEST(CommandLine, ParsesTheTerrainFolderAndItsColours) {
  struct TCase {
    std::vector<std::string> args;
    std::string terrain;
    int pixels_per_cell;
  };
  const std::vector<TCase> cases = {
      {{"--terrain", "out", "h", "b", "t"}, "out", 4},
      {{"--terrain-colors", "1", "--terrain=out", "h", "b", "t"}, "out", 1},
      {{"--terrain", "-dir", "--terrain-colors=64", "h", "b", "t"}, "-dir", 64},
      {{"--terrain", "out", "--terrain-colors", "16", "h", "b", "t"}, "out", 16},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const vomesh::TParsedCommandLine parsed = vomesh::ParseCommandLine(c.args);
    ASSERT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.command.terrain, c.terrain);
    EXPECT_EQ(parsed.command.terrain_settings.pixels_per_cell, c.pixels_per_cell);
    // --terrain and --glb exclude each other, so a terrain parse leaves glb empty.
    EXPECT_EQ(parsed.command.glb, "");
    EXPECT_EQ(parsed.command.files, (std::vector<std::string>{"h", "b", "t"}));
  }
}

// Each refusal is compared as exact text. A change in the parser's wording must be matched here,
// and in the README wherever it shows that text.
TEST(CommandLine, RefusesWhatItCannotTakeAsMeant) {
  const std::vector<std::string> names = {"h", "b", "t"};
  // "with" puts the options before the three names; "after" puts them behind the names, where the
  // program's own options are refused.
  auto with = [&](std::vector<std::string> front) { return Joined(std::move(front), names); };
  auto after = [&](const std::vector<std::string>& back) { return Joined(names, back); };
  // This is a std::map, so two rows with the same arguments would keep only the first, with no
  // error. Every key must stay unique. Rows written without the names, like {"--glb"} or ending in
  // "--filter", leave the option's value missing at the end of the line.
  const std::map<std::vector<std::string>, std::string> cases = {
      {with({"--obj"}), "unknown option '--obj'"},
      {with({"-g"}), "unknown option '-g'"},
      {with({"--glbx", "a"}), "unknown option '--glbx'"},
      {{"--glb"}, "option --glb needs a file name"},
      {with({"--glb="}), "option --glb needs a file name"},
      {with({"--glb", "a", "--glb", "b"}), "option --glb given twice"},
      {with({"--glb", "a", "--glb=b"}), "option --glb given twice"},
      {with({"--glb", "a", "--quantize", "--quantize"}), "option --quantize given twice"},
      {with({"-h", "--help"}), "option --help given twice"},
      {with({"--glb", "a", "--filter", "linear", "--filter=nearest"}), "option --filter given twice"},
      {with({"--glb", "a", "--filter", "smooth"}), "option --filter takes nearest or linear, not 'smooth'"},
      {with({"--glb", "a", "--filter="}), "option --filter needs nearest or linear"},
      {{"--glb", "a", "--filter"}, "option --filter needs nearest or linear"},
      {with({"--glb", "a", "--quantize=yes"}), "option --quantize takes no value"},
      {with({"--version=2"}), "option --version takes no value"},
      {with({"--quantize"}), "option --quantize needs --glb"},
      {with({"--meshopt"}), "option --meshopt needs --glb"},
      {with({"--filter", "linear"}), "option --filter needs --glb"},
      {with({"--terrain-colors", "8"}), "option --terrain-colors needs --terrain"},
      {with({"--terrain", "d", "--quantize"}), "option --quantize needs --glb"},
      {with({"--glb", "a", "--terrain", "d"}), "options --glb and --terrain exclude each other"},
      {with({"--terrain", "d", "--glb", "a"}), "options --glb and --terrain exclude each other"},
      {with({"--terrain", "d", "--glb", "a", "--terrain-colors", "2"}),
       "options --glb and --terrain exclude each other"},
      {with({"--terrain", "d", "--terrain", "e"}), "option --terrain given twice"},
      {with({"--terrain="}), "option --terrain needs a folder name"},
      {with({"--terrain", "--glb"}), "option --terrain needs a folder name, not the option '--glb'"},
      {with({"--terrain", "d", "--terrain-colors", "3"}),
       "option --terrain-colors takes 1, 2, 4, 8, 16, 32 or 64, not '3'"},
      {with({"--terrain", "d", "--terrain-colors", "128"}),
       "option --terrain-colors takes 1, 2, 4, 8, 16, 32 or 64, not '128'"},
      {with({"--terrain", "d", "--terrain-colors=04"}),
       "option --terrain-colors takes 1, 2, 4, 8, 16, 32 or 64, not '04'"},
      {with({"--terrain", "d", "--terrain-colors="}),
       "option --terrain-colors needs a number: 1, 2, 4, 8, 16, 32 or 64"},
      {after({"--terrain", "d"}), "option '--terrain' after the file names; options come first"},
      // An option in the place of the --glb name: the name was forgotten.
      {with({"--glb", "--quantize"}), "option --glb needs a file name, not the option '--quantize'"},
      {with({"--glb=--meshopt"}), "option --glb needs a file name, not the option '--meshopt'"},
      {with({"--glb", "-h"}), "option --glb needs a file name, not the option '-h'"},
      {with({"--glb", "--"}), "option --glb needs a file name, not '--'"},
      {with({"--glb", "--filter=linear"}), "option --glb needs a file name, not the option '--filter=linear'"},
      // The program's own options after the three names.
      {after({"--glb", "out.glb"}), "option '--glb' after the file names; options come first"},
      {after({"--glb=out.glb"}), "option '--glb' after the file names; options come first"},
      {after({"--filter=linear"}), "option '--filter' after the file names; options come first"},
      {after({"--quantize"}), "option '--quantize' after the file names; options come first"},
      {after({"fourth", "--meshopt"}), "option '--meshopt' after the file names; options come first"},
      {after({"-h"}), "option '-h' after the file names; options come first"},
      {after({"--help"}), "option '--help' after the file names; options come first"},
      {{"--", "h", "b", "t", "--version"}, "option '--version' after the file names; options come first"},
  };
  // Structured bindings split each row into the arguments and the exact refusal text expected for
  // them.
  for (const auto& [args, refusal] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(vomesh::ParseCommandLine(args).refusal, refusal);
  }
}

// Only when glb names an existing folder does the output take the heightmap's base name with its
// last extension replaced by .glb. "/a.b/level.v2.hmp" in out gives out/level.v2.glb: the dot in
// the folder name and the ".v2" are kept. A trailing slash on the folder is not doubled. A name
// that is only ".hmp" has no extension to drop, giving ".hmp.glb". Any other glb comes back
// unchanged, even "missing/" with its slash.
TEST(CommandLine, GlbNamedByAFolderTakesTheHeightmapsName) {
  // The folder must exist on disk, since a name that is no folder is returned as given.
  TTempDir dir;
  std::filesystem::create_directory(dir / "out");
  // Converting to std::string lets the rows build expected names by plain concatenation.
  const std::string out = dir / "out";
  const std::vector<std::array<std::string, 3>> cases = {
      {out, "level.hmp", out + "/level.glb"},
      {out + "/", "maps/level.hmp", out + "/level.glb"},
      {out, "/a.b/level.v2.hmp", out + "/level.v2.glb"},
      {out, "level", out + "/level.glb"},
      {out, ".hmp", out + "/.hmp.glb"},
      // A name that is no folder is the file's own name.
      {dir / "level.glb", "maps/level.hmp", dir / "level.glb"},
      {dir / "missing/", "level.hmp", dir / "missing/"},
  };
  for (const auto& [glb, hmp, expected] : cases) {
    EXPECT_EQ(vomesh::GlbOutputName(glb, hmp), expected) << glb << " " << hmp;
  }
}

// Exit statuses are searched as "  N " with two spaces before and one after. This keeps "  2 "
// from matching inside "  217 ".
TEST(CommandLine, HelpNamesEveryOptionAndExitStatus) {
  std::string help;
  for (const std::string& line : vomesh::HelpLines()) help += line + "\n";
  for (const char* part : {"--glb FILE", "--filter nearest|linear", "--quantize", "--meshopt", "-h, --help",
                           "--version", "  0 ", "  2 ", "  3 ", "  217 "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // Only the long spellings are looked for in the usage line; "-h" is not required there.
  for (const char* option : {"--glb", "--filter", "--quantize", "--meshopt", "--help", "--version"}) {
    EXPECT_NE(vomesh::UsageLine().find(option), std::string::npos) << option;
  }
}

// The README shows the help and the refusal's usage line as indented
// blocks; both must be what the program prints, so that a changed option
// table cannot leave the README behind.
TEST(CommandLine, ReadmeShowsTheHelpAndTheUsageLine) {
  // VOMESH_SOURCE_DIR is a string literal joined to the file name at compile time.
  std::ifstream readme(VOMESH_SOURCE_DIR "/README.md");
  // A missing README stops the test here, rather than yielding empty blocks that would fail with a
  // less clear message.
  ASSERT_TRUE(readme) << "README.md";
  std::vector<std::string> lines;
  for (std::string line; std::getline(readme, line);) lines.push_back(line);
  // The indented block after `lead` (blank lines inside it kept), without its
  // indentation.
  auto block_after = [&](const std::string& lead) {
    std::vector<std::string> block;
    // The lead must match a whole line exactly. If it is absent, the empty block fails the
    // comparison below.
    auto it = std::find(lines.begin(), lines.end(), lead);
    if (it == lines.end()) return block;
    // The block runs through blank lines and lines indented by four spaces, stopping at the first
    // line that is neither. Those four spaces are stripped, and blank lines are kept as "".
    for (++it; it != lines.end() && (it->empty() || it->starts_with("    ")); ++it) {
      block.push_back(it->empty() ? "" : it->substr(4));
    }
    while (!block.empty() && block.front().empty()) block.erase(block.begin());
    while (!block.empty() && block.back().empty()) block.pop_back();
    // Blank lines at either end are trimmed first, so the blank line after the lead, or before the
    // next paragraph, does not count.
    return block;
  };
  EXPECT_EQ(block_after("`vomesh --help` prints:"), vomesh::HelpLines());
  // The refusal block is the reason line followed by the usage line. Only the second is compared,
  // because the reason shown is one example.
  const std::vector<std::string> refusal = block_after("prints its reason and one usage line on standard error:");
  ASSERT_EQ(refusal.size(), 2u);
  EXPECT_EQ(refusal[1], vomesh::UsageLine());
}

}  // namespace
