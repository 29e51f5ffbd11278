// make_manpage: writes vomesh's manual page (roff, section 1) to standard
// output. Its synopsis, options and exit statuses come from the command
// line's own table (src/command_line.hpp), the one that the parser and
// --help use, so the page cannot drift from the program; the prose around
// them lives here. The page carries no date, so that it is the same bytes on
// every build.
#include <cstdio>
#include <string>
#include <string_view>

#include "command_line.hpp"

using vomesh::TOptionRole;
using vomesh::TOptionSpec;

namespace {

// `text` as roff running text: hyphens as minus signs (options are typed
// with them), backslashes escaped, and the help's line breaks as spaces,
// since the page is filled to the reader's width.
std::string Roff(std::string_view text) {
  std::string roff;
  for (char c : text) {
    if (c == '-') {
      roff += "\\-";
    } else if (c == '\\') {
      roff += "\\e";
    } else if (c == '\n') {
      roff += ' ';
    } else {
      roff += c;
    }
  }
  // A line that begins with a dot or an apostrophe would be a request.
  if (!roff.empty() && (roff[0] == '.' || roff[0] == '\'')) roff.insert(0, "\\&");
  return roff;
}

std::string Bold(std::string_view text) { return std::string("\\fB").append(Roff(text)).append("\\fR"); }
std::string Italic(std::string_view text) { return std::string("\\fI").append(Roff(text)).append("\\fR"); }

// "--glb FILE", with the name in bold and its value in italics.
std::string Spelled(const TOptionSpec& option) {
  std::string spelled = Bold(option.name);
  if (!option.value.empty()) spelled.append(" ").append(Italic(option.value));
  return spelled;
}

// The three file names, each in italics and kept on one line;
// "<texture bank>" gives "texture bank".
std::string FileNames() {
  std::string names;
  std::string_view rest = vomesh::FILE_NAMES;
  while (!rest.empty()) {
    const std::size_t open = rest.find('<'), close = rest.find('>');
    if (open == std::string_view::npos || close == std::string_view::npos) break;
    if (!names.empty()) names += ' ';
    std::string name = Italic(rest.substr(open + 1, close - open - 1));
    for (std::size_t space = name.find(' '); space != std::string::npos; space = name.find(' ', space + 2)) {
      name.replace(space, 1, "\\ ");
    }
    names += name;
    rest.remove_prefix(close + 1);
  }
  return names;
}

void Line(const std::string& line) { std::printf("%s\n", line.c_str()); }

void WriteSynopsis() {
  Line(".SH SYNOPSIS");
  std::string conversion = Bold("vomesh");
  for (const TOptionSpec& option : vomesh::Options()) {
    if (option.role != TOptionRole::OUTPUT) continue;
    conversion.append(" [").append(Spelled(option));
    for (const TOptionSpec& setting : vomesh::Options()) {
      if (setting.role == TOptionRole::SETTING && setting.output == option.name)
        conversion.append(" [").append(Spelled(setting)).append("]");
    }
    conversion.append("]");
  }
  Line(conversion + " [" + Bold("--") + "] " + FileNames());
  for (const TOptionSpec& option : vomesh::Options()) {
    if (option.role == TOptionRole::INFO) Line(".br\n" + Bold("vomesh") + " " + Spelled(option));
  }
}

void WriteOptions() {
  Line(".SH OPTIONS");
  for (const TOptionSpec& option : vomesh::Options()) {
    Line(".TP");
    Line(option.alias.empty() ? Spelled(option) : Bold(option.alias) + ", " + Spelled(option));
    Line(Roff(option.help) + ".");
  }
}

void WriteExitStatuses() {
  Line(".SH EXIT STATUS");
  for (const vomesh::TExitStatusSpec& status : vomesh::ExitStatuses()) {
    Line(".TP");
    Line(Bold(std::to_string(status.status)));
    Line(Roff(status.help) + ".");
  }
}

}  // namespace

int main() {
  Line(".TH VOMESH 1 \"\" \"vomesh " VOMESH_VERSION "\" \"User Commands\"");
  Line(".SH NAME");
  Line("vomesh \\- convert a tiled terrain level into a textured mesh");
  WriteSynopsis();
  Line(".SH DESCRIPTION");
  Line(Roff(vomesh::SUMMARY));
  Line(".PP");
  Line("The " + Italic("heightmap") + " holds the heights of the level's grid, the " + Italic("texture bank") +
       " its textures and the " + Italic("texture index map") + " the texture of each cell. A run prints " +
       Bold("world loaded") + ", the level's size in cells and " + Bold("world exported") + ".");
  Line(".PP");
  Line(
      "Each output is written under a hidden name and replaces its name whole only when every output is"
      " complete: a failed run, and one stopped by SIGINT, SIGTERM or SIGHUP before its outputs are in place,"
      " leaves every output name as it was and ends with status 217 or the signal's usual status. A signal that"
      " comes once every output is in place ends the run with status 3 and a line on standard error that says"
      " the outputs were written.");
  Line(".PP");
  Line("With fewer than three file names, vomesh prints " + Bold("not enough files specified") +
       " and a short usage line on standard output and ends with status 0. A refused command line prints its"
       " reason and the usage line on standard error.");
  WriteOptions();
  WriteExitStatuses();
  Line(".SH FILES");
  Line(".TP");
  Line(Bold("level_tex.pnm"));
  Line("The level's texture, one picture of every cell's texture, in the current folder.");
  Line(".TP");
  Line(Bold("heightmap.obj"));
  Line("The terrain as a mesh, in the current folder.");
  Line(".TP");
  Line(Bold("heightmap.obj.mtl"));
  Line("The mesh's material, which names " + Bold("level_tex.pnm") + ".");
  Line(".TP");
  Line(Italic("FILE"));
  Line("With " + Bold("--glb") + ", the one binary glTF file that replaces the three above.");
  Line(".SH EXAMPLES");
  Line("Convert a level into the three classic files in the current folder:");
  Line(".PP");
  Line(".RS");
  Line(Bold("vomesh level.hmp level.bank level.texmap"));
  Line(".RE");
  Line(".PP");
  Line("Write the compressed binary glTF file out/level.glb, with smooth textures:");
  Line(".PP");
  Line(".RS");
  Line(Bold("vomesh --glb out/ --filter linear --meshopt level.hmp level.bank level.texmap"));
  Line(".RE");
  Line(".SH SEE ALSO");
  Line(
      "The README that comes with vomesh (/usr/share/doc/vomesh/README in the package) describes the outputs and"
      " how to view them.");
  return 0;
}
