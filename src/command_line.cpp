#include "command_line.hpp"

#include <array>
#include <string_view>

#include "services/fatal_error.hpp"
#include "services/file_identity.hpp"
#include "services/path_names.hpp"

namespace vomesh {
namespace {

// Every option of the program, by its long name; "-h" is --help.
constexpr std::array<std::string_view, 6> OPTION_NAMES = {"--glb", "--filter", "--quantize", "--meshopt", "--help",
                                                          "--version"};

// The option's name part: all of it, or what comes before '='.
std::string_view OptionName(std::string_view arg) { return arg.substr(0, arg.find('=')); }

bool IsOwnOption(std::string_view arg) {
  if (arg == "-h") return true;
  for (std::string_view name : OPTION_NAMES) {
    if (OptionName(arg) == name) return true;
  }
  return false;
}

class TParser {
 public:
  explicit TParser(const std::vector<std::string>& args) : args_(args) {}

  TParsedCommandLine Parse() {
    std::size_t i = 0;
    for (; i < args_.size() && refusal_.empty(); ++i) {
      const std::string_view arg = args_[i];
      if (arg.size() < 2 || arg[0] != '-') break;
      if (arg == "--") {
        ++i;
        break;
      }
      TakeOption(i);
    }
    if (!refusal_.empty()) return {command_, refusal_};

    for (; i < args_.size(); ++i) {
      if (command_.files.size() >= 3 && IsOwnOption(args_[i])) {
        return {command_, "option " + Quoted(OptionName(args_[i])) + " after the file names; options come first"};
      }
      command_.files.push_back(args_[i]);
    }
    for (const char* needs_glb : {"--filter", "--quantize", "--meshopt"}) {
      if (Seen(needs_glb) && command_.glb.empty()) return {command_, "option " + std::string(needs_glb) + " needs --glb"};
    }
    return {command_, ""};
  }

 private:
  // Takes the option at args_[i], and its value; `i` ends on the last
  // argument taken.
  void TakeOption(std::size_t& i) {
    const std::string_view arg = args_[i];
    const std::string_view name = OptionName(arg);
    const bool has_value = name.size() < arg.size();
    const std::string_view canonical = arg == "-h" ? "--help" : name;
    bool known = arg == "-h";
    for (std::string_view option : OPTION_NAMES) known = known || name == option;
    if (!known) return Refuse("unknown option " + Quoted(arg));
    if (Seen(canonical)) return Refuse("option " + std::string(canonical) + " given twice");
    seen_.push_back(std::string(canonical));

    if (canonical == "--glb" || canonical == "--filter") {
      std::string_view value;
      if (has_value) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args_.size()) {
        value = args_[++i];
      }
      if (canonical == "--glb") {
        if (value.empty()) Refuse("option --glb needs a file name");
        // "--glb --quantize" lost its file name; "./--quantize" is one.
        if (IsOwnOption(value)) Refuse("option --glb needs a file name, not the option " + Quoted(value));
        command_.glb = value;
      } else if (value == "nearest") {
        command_.glb_settings.filter = TGlbSettings::TFilter::NEAREST;
      } else if (value == "linear") {
        command_.glb_settings.filter = TGlbSettings::TFilter::LINEAR;
      } else {
        Refuse(value.empty() ? "option --filter needs nearest or linear"
                             : "option --filter takes nearest or linear, not " + Quoted(value));
      }
      return;
    }
    if (has_value) return Refuse("option " + std::string(name) + " takes no value");
    if (canonical == "--quantize") command_.glb_settings.quantize = true;
    if (canonical == "--meshopt") command_.glb_settings.quantize = command_.glb_settings.meshopt = true;
    if (canonical == "--help") command_.help = true;
    if (canonical == "--version") command_.version = true;
  }

  bool Seen(std::string_view option) const {
    for (const std::string& seen : seen_) {
      if (seen == option) return true;
    }
    return false;
  }
  void Refuse(std::string problem) {
    if (refusal_.empty()) refusal_ = std::move(problem);
  }

  const std::vector<std::string>& args_;
  TCommandLine command_;
  std::vector<std::string> seen_;
  std::string refusal_;
};

}  // namespace

const char* const USAGE_LINE =
    "usage: vomesh [--glb FILE|DIR [--filter nearest|linear] [--quantize] [--meshopt]] [--] hmp text tex"
    " | --help | --version";

TParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) { return TParser(args).Parse(); }

const std::vector<std::string>& HelpLines() {
  static const std::vector<std::string> lines = {
      "usage: vomesh [options] [--] <heightmap> <texture bank> <texture index map>",
      "",
      "Converts a tiled terrain level into level_tex.pnm, heightmap.obj and",
      "heightmap.obj.mtl in the current folder, or with --glb into one binary",
      "glTF file. Options come before the file names; -- ends them.",
      "",
      "options:",
      "  --glb FILE       write the binary glTF file FILE instead; where FILE is",
      "                   an existing folder, <heightmap name>.glb inside it",
      "  --filter nearest|linear",
      "                   how the GLB's textures are sampled: nearest (the",
      "                   default) keeps the pixels sharp, linear smooths them",
      "  --quantize       store the GLB's mesh as small integers",
      "                   (KHR_mesh_quantization): about 60 % of the size",
      "  --meshopt        also compress it (EXT_meshopt_compression): about a",
      "                   sixth of the size; not every viewer reads it",
      "  -h, --help       show this help",
      "  --version        show the version",
      "",
      "exit status:",
      "  0    converted, or the help, the version or the usage was shown",
      "  2    the command line was refused; nothing was read or written",
      "  3    converted, but standard output then failed; every output was written",
      "  217  the conversion failed: a fatal error report on standard output,",
      "       its cause on standard error, every output name as it was",
  };
  return lines;
}

std::string GlbOutputName(const std::string& glb, const std::string& hmp) {
  if (!IsFolder(glb)) return glb;
  std::string_view stem = FinalComponent(hmp);
  // "level.hmp" gives "level"; a name that only begins with a dot keeps it.
  const auto dot = stem.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  return NameInFolder(glb, std::string(stem) + ".glb");
}

std::optional<std::string> OutputOverwritesInput(std::string_view what, const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs) {
  for (const std::string& output : outputs) {
    const std::optional<TOutputPlace> place = PlaceOf(output);
    if (!place) continue;
    for (const std::string& input : inputs) {
      if (PlaceOf(input) == place) {
        return std::string(what) + " " + Quoted(output) + " is the input file " + Quoted(input) +
               "; it would be replaced";
      }
    }
  }
  return std::nullopt;
}

}  // namespace vomesh
