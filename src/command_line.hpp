// The command line of vomesh: the one table of its options and exit
// statuses, from which the parser, the usage line, the help and the manual
// page (tools/make_manpage.cpp) are all made, and the three file names.
// Parsing looks at the arguments only; the checks that need the file system (the
// GLB's name in a folder, the GLB against the inputs) come after it, still
// before anything is read or written.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gltf/glb_settings.hpp"
#include "terrain/terrain_settings.hpp"

namespace vomesh {

// What an option does to the rest of the command line.
enum class TOptionRole {
  OUTPUT,   // chooses the output instead of the classic files (--glb, --terrain)
  SETTING,  // shapes one output, so it needs that output's option
  INFO,     // shows a text instead of converting
};

// One option: everything the parser, the usage line, the help and the
// manual page know of it.
struct TCommandLine;
struct TOptionSpec {
  std::string_view name;   // "--glb"
  std::string_view alias;  // a short form ("-h"), or empty
  std::string_view value;  // what its value is ("FILE"); empty when it takes none
  TOptionRole role;
  std::string_view output;  // a setting's output option ("--glb"); empty for the others
  std::string_view help;    // its help, lines of at most 55 columns joined by '\n'
  // What the option does to the command, given its value (empty for an
  // option that takes none); the refusal, or nothing when it is accepted.
  std::string (*effect)(TCommandLine& command, std::string_view value);
};

// One exit status of vomesh and what it means.
struct TExitStatusSpec {
  int status;
  std::string_view help;  // lines of at most 66 columns joined by '\n'
};

// The options, in the order the usage line and the help give them.
std::span<const TOptionSpec> Options();
// The exit statuses, in increasing order.
std::span<const TExitStatusSpec> ExitStatuses();

// The three file names as the usage and the help name them.
extern const std::string_view FILE_NAMES;
// What the program does, as the help says it (lines joined by '\n').
extern const std::string_view SUMMARY;

struct TCommandLine {
  bool help = false;     // --help or -h: the help text, then exit 0
  bool version = false;  // --version: "vomesh <version>", then exit 0
  std::string glb;       // the --glb name; empty for the classic outputs
  TGlbSettings glb_settings;
  std::string terrain;  // the --terrain folder; empty unless the terrain files are written
  TTerrainSettings terrain_settings;
  std::vector<std::string> files;  // every name after the options
};

// The outcome of parsing: a command, or why the command line is refused
// (the text after "vomesh: " on standard error).
struct TParsedCommandLine {
  TCommandLine command;
  std::string refusal;  // empty when the command line is accepted
};

// Options come before the file names, and "--" ends them; "-" alone is a
// file name. Each option may be given once. Arguments after the third name
// are ignored, except the program's own options, which are refused there:
// they were surely meant to take effect.
TParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The line after a refusal on standard error, naming every option.
const std::string& UsageLine();

// The help: the usage, every option and the exit statuses, one line each.
const std::vector<std::string>& HelpLines();

// The level's name: the heightmap's name without its folder and extension
// ("maps/level.hmp" gives "level"; a name that only begins with a dot keeps
// it).
std::string LevelStem(const std::string& hmp);

// The GLB's name: `glb` itself, or, where `glb` is an existing folder, the
// heightmap's name without its folder and extension, with ".glb", in it.
std::string GlbOutputName(const std::string& glb, const std::string& hmp);

// The refusal for an output that would replace one of the inputs: "<what>
// 'name' is the input file 'input'; it would be replaced". An output counts
// by the file it leads to, every link followed (a dangling link by the file
// it would create), and an input by its device and file number, so links and
// hard links count too. Nothing when no output leads to an input.
std::optional<std::string> OutputOverwritesInput(std::string_view what, const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs);

// Where one of `outputs` is the run's standard output (a pipe, a file: the
// progress lines would be written into it), the refusal that says so.
std::optional<std::string> OutputIsStandardOutput(std::string_view what, const std::vector<std::string>& outputs);

}  // namespace vomesh
