// The command line: its parsing as a unit (options, values, names, every
// refusal), the GLB's name in a folder, and the real program's answers to
// --help, --version and refused command lines, which read and write
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace {

using testsupport::ProgramArgs;
using testsupport::ReadText;
using testsupport::RunVomesh;
using testsupport::TLevelFiles;
using testsupport::TTempDir;
using vomesh::TGlbSettings;

const std::string USAGE = std::string(vomesh::USAGE_LINE) + "\n";

// Every name in `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CommandLine, ParsesOptionsValuesAndNames) {
  const TGlbSettings::TFilter NEAREST = TGlbSettings::TFilter::NEAREST;
  const TGlbSettings::TFilter LINEAR = TGlbSettings::TFilter::LINEAR;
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
      {{"--glb=a.glb", "--filter", "linear", "h", "b", "t"}, "a.glb", LINEAR, false, false, false, false, {"h", "b", "t"}},
      {{"--glb", "a", "--filter=nearest", "--quantize", "h", "b", "t"}, "a", NEAREST, true, false, false, false, {"h", "b", "t"}},
      {{"--meshopt", "--glb", "a", "h", "b", "t"}, "a", NEAREST, true, true, false, false, {"h", "b", "t"}},
      {{"--quantize", "--meshopt", "--glb", "a", "h", "b", "t"}, "a", NEAREST, true, true, false, false, {"h", "b", "t"}},
      // The value of --glb is taken whole, even when it looks like an option.
      {{"--glb", "--help", "h", "b", "t"}, "--help", NEAREST, false, false, false, false, {"h", "b", "t"}},
      {{"-h"}, "", NEAREST, false, false, true, false, {}},
      {{"--help", "h"}, "", NEAREST, false, false, true, false, {"h"}},
      {{"--version"}, "", NEAREST, false, false, false, true, {}},
      // "--" ends the options; "-" alone is a name; past the third name,
      // arguments that are no option of the program are ignored later.
      {{"--", "--glb", "b", "t"}, "", NEAREST, false, false, false, false, {"--glb", "b", "t"}},
      {{"-", "b", "t", "--fourth", "-x", "--"}, "", NEAREST, false, false, false, false, {"-", "b", "t", "--fourth", "-x", "--"}},
      // Fewer than three names: options in the name's place are names.
      {{"h", "--glb", "x"}, "", NEAREST, false, false, false, false, {"h", "--glb", "x"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const vomesh::TParsedCommandLine parsed = vomesh::ParseCommandLine(c.args);
    ASSERT_EQ(parsed.refusal, "");
    EXPECT_EQ(parsed.command.glb, c.glb);
    EXPECT_EQ(parsed.command.glb_settings.filter, c.filter);
    EXPECT_EQ(parsed.command.glb_settings.quantize, c.quantize);
    EXPECT_EQ(parsed.command.glb_settings.meshopt, c.meshopt);
    EXPECT_EQ(parsed.command.help, c.help);
    EXPECT_EQ(parsed.command.version, c.version);
    EXPECT_EQ(parsed.command.files, c.files);
  }
}

TEST(CommandLine, RefusesWhatItCannotTakeAsMeant) {
  const std::vector<std::string> names = {"h", "b", "t"};
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), names.begin(), names.end());
    return front;
  };
  auto after = [&](std::vector<std::string> back) {
    std::vector<std::string> args = names;
    args.insert(args.end(), back.begin(), back.end());
    return args;
  };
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
  for (const auto& [args, refusal] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(vomesh::ParseCommandLine(args).refusal, refusal);
  }
}

TEST(CommandLine, GlbNamedByAFolderTakesTheHeightmapsName) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "out");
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

// The real program: help and version on standard output, refusals on
// standard error; none of them reads or writes a file.
TEST(VomeshCommandLine, HelpVersionAndRefusalsTouchNothing) {
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::string> level = ProgramArgs(files);
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), level.begin(), level.end());
    return front;
  };
  auto after = [&](std::vector<std::string> back) {
    std::vector<std::string> args = level;
    args.insert(args.end(), back.begin(), back.end());
    return args;
  };
  std::string help;
  for (const std::string& line : vomesh::HelpLines()) help += line + "\r\n";
  struct TCase {
    const char* what;
    std::vector<std::string> args;
    int exit_status;
    std::string out, err;
  };
  const std::vector<TCase> cases = {
      {"--help", {"--help"}, 0, help, ""},
      {"-h before the names", with({"-h"}), 0, help, ""},
      {"--version", {"--version"}, 0, "vomesh " VOMESH_VERSION "\r\n", ""},
      {"unknown option", with({"--obj"}), 2, "", "vomesh: unknown option '--obj'\n" + USAGE},
      {"an option twice", with({"--glb", "a.glb", "--glb", "b.glb"}), 2, "", "vomesh: option --glb given twice\n" + USAGE},
      {"--glb after the names", after({"--glb", "out.glb"}), 2, "",
       "vomesh: option '--glb' after the file names; options come first\n" + USAGE},
      {"--quantize without --glb", with({"--quantize"}), 2, "", "vomesh: option --quantize needs --glb\n" + USAGE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const auto run = RunVomesh(c.args, dir.path());
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

TEST(VomeshCommandLine, HelpNamesEveryOptionAndExitStatus) {
  std::string help;
  for (const std::string& line : vomesh::HelpLines()) help += line + "\n";
  for (const char* part : {"--glb FILE", "--filter nearest|linear", "--quantize", "--meshopt", "-h, --help",
                           "--version", "  0 ", "  2 ", "  217 "}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  for (const char* option : {"--glb", "--filter", "--quantize", "--meshopt", "--help", "--version"}) {
    EXPECT_NE(std::string(vomesh::USAGE_LINE).find(option), std::string::npos) << option;
  }
}

TEST(VomeshCommandLine, OptionsAndNamesAsBefore) {
  TTempDir inputs;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(inputs.path());
  const std::vector<std::string> level = ProgramArgs(files);
  auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), level.begin(), level.end());
    return front;
  };
  struct TCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> made;  // the files the run leaves
  };
  const std::vector<TCase> cases = {
      {"--glb FILE", with({"--glb", "a.glb"}), {"a.glb"}},
      {"--glb=FILE", with({"--glb=b.glb"}), {"b.glb"}},
      {"-- before the files", with({"--glb", "c.glb", "--"}), {"c.glb"}},
      {"-- alone", with({"--"}), {"heightmap.obj", "heightmap.obj.mtl", "level_tex.pnm"}},
      {"--glb naming the current folder", with({"--glb", "."}), {"level.glb"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const auto run = RunVomesh(c.args, dir.path());
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(NamesIn(dir.path()), c.made);
  }
}

TEST(VomeshCommandLine, FewerThanThreeNamesShowTheUsualUsage) {
  const std::vector<std::vector<std::string>> arg_lists = {
      {"--glb", "a.glb"}, {"--glb", "a.glb", "x.hmp", "y.bank"}, {"--", "x.hmp"}, {"x.hmp", "--help"}};
  for (const auto& args : arg_lists) {
    TTempDir dir;
    const auto run = RunVomesh(args, dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, "not enough files specified\r\nusage: vomesh hmp text tex\r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  }
}

// After "--", a name that begins with a dash is a file name.
TEST(VomeshCommandLine, DoubleDashLetsAFileNameBeginWithADash) {
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
  std::filesystem::rename(files.hmp, dir / "-level.hmp");
  const auto run = RunVomesh({"--glb", "level.glb", "--", "-level.hmp", files.bank, files.map}, dir.path());
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(testsupport::FileExists(dir / "level.glb"));
}

// A GLB that would replace an input is refused before anything is read,
// whether it names the input, a symbolic link to it or a hard link; a
// folder that would receive a GLB of the heightmap's name is checked the
// same way.
TEST(VomeshCommandLine, GlbThatIsAnInputIsRefused) {
  struct TCase {
    const char* what;
    int input;  // 0 heightmap, 1 bank, 2 map
    const char* link;  // "", "symbolic" or "hard"
  };
  std::vector<TCase> cases;
  for (int input = 0; input < 3; ++input) {
    for (const char* link : {"", "symbolic", "hard"}) cases.push_back({"", input, link});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + " " + c.link);
    TTempDir dir;
    const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
    const std::vector<std::string> inputs = ProgramArgs(files);
    std::string glb = inputs[c.input];
    if (std::string(c.link) == "symbolic") {
      glb = dir / "link.glb";
      std::filesystem::create_symlink(inputs[c.input], glb);
    } else if (std::string(c.link) == "hard") {
      glb = dir / "link.glb";
      std::filesystem::create_hard_link(inputs[c.input], glb);
    }
    std::vector<std::string> before;
    for (const std::string& input : inputs) before.push_back(ReadText(input));
    const auto names_before = NamesIn(dir.path());

    std::vector<std::string> args = {"--glb", glb};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const auto run = RunVomesh(args, dir.path());
    EXPECT_EQ(run.exit_status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "vomesh: the GLB '" + glb + "' is the input file '" + inputs[c.input] + "'; it would be replaced\n" + USAGE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadText(inputs[i]), before[i]) << inputs[i];
    EXPECT_EQ(NamesIn(dir.path()), names_before);
  }

  // --glb naming the heightmap's own folder: the GLB would be the heightmap
  // itself where the heightmap is called "<name>.glb".
  TTempDir dir;
  const TLevelFiles files = testsupport::WriteSevenByThreeLevel(dir.path());
  std::filesystem::rename(files.hmp, dir / "level.glb");
  const std::string before = ReadText(dir / "level.glb");
  const auto run = RunVomesh({"--glb", dir.path(), dir / "level.glb", files.bank, files.map}, dir.path());
  EXPECT_EQ(run.exit_status, 2);
  EXPECT_EQ(ReadText(dir / "level.glb"), before);
}

}  // namespace
