/*
 * Parses the command line and builds the usage and help texts, all from the one OPTIONS table,
 * whose rows give each option's name, alias, value, role, output and an effect function that
 * applies it. TParser reads options until the first argument that is not an option or until "--".
 * It looks each one up with FindOption, runs its effect and keeps only the first refusal. It then
 * collects the file names and checks the rules between options: settings need their output option,
 * and --glb and --terrain cannot be used together. The usage line and help lines are built on
 * first use and kept in function statics. The last functions check output names against the file
 * system.
 */
#include "command_line.hpp"

#include <string_view>
#include <type_traits>

#include "services/exit_status.hpp"
#include "services/fatal_error.hpp"
#include "services/file_identity.hpp"
#include "services/path_names.hpp"

namespace vomesh {
namespace {

// Declared ahead because TakeOutputName needs it, while OPTIONS, which FindOption searches, refers
// to TakeOutputName's callers.
const TOptionSpec* FindOption(std::string_view arg);

// Takes the name that an output option `option` needs (`what`: "a file
// name", "a folder name") into `name`; the refusal where the value is none.
std::string TakeOutputName(std::string& name, std::string_view option, std::string_view what, std::string_view value) {
  // The value is stored before any check, so even a refused command carries it.
  name = value;
  const std::string needs = "option " + std::string(option) + " needs " + std::string(what);
  if (value.empty()) return needs;
  // "--glb -- level.hmp ..." lost its file name to the end of the options.
  if (value == "--") return needs + ", not '--'";
  // "--glb --quantize" lost its file name; "./--quantize" is one.
  if (FindOption(value) != nullptr) return needs + ", not the option " + Quoted(value);
  return "";
}

std::string TakeGlbName(TCommandLine& command, std::string_view value) {
  return TakeOutputName(command.glb, "--glb", "a file name", value);
}

std::string TakeTerrainFolder(TCommandLine& command, std::string_view value) {
  return TakeOutputName(command.terrain, "--terrain", "a folder name", value);
}

// 1, 2, 4, ... 64: the texture's 64 pixels split evenly.
std::string TakeTerrainColors(TCommandLine& command, std::string_view value) {
  // The value must equal a rendered number exactly: "4" is taken, "04" or "4.0" is not; the loop
  // stops after 64.
  for (int n = 1; n <= 64; n *= 2) {
    if (value == std::to_string(n)) {
      command.terrain_settings.pixels_per_cell = n;
      return "";
    }
  }
  // An empty value comes from "--terrain-colors=" or from the option being the last argument.
  return value.empty() ? "option --terrain-colors needs a number: 1, 2, 4, 8, 16, 32 or 64"
                       : "option --terrain-colors takes 1, 2, 4, 8, 16, 32 or 64, not " + Quoted(value);
}

std::string TakeFilter(TCommandLine& command, std::string_view value) {
  if (value == "nearest") {
    command.glb_settings.filter = TGlbSettings::TFilter::NEAREST;
  } else if (value == "linear") {
    command.glb_settings.filter = TGlbSettings::TFilter::LINEAR;
  } else {
    return value.empty() ? "option --filter needs nearest or linear"
                         : "option --filter takes nearest or linear, not " + Quoted(value);
  }
  return "";
}

// The effect of an option without a value: it sets one flag.
template <auto flag>
std::string SetFlag(TCommandLine& command, std::string_view) {
  // The member pointer's type picks the struct: a bool of TCommandLine (help, version) is set on
  // the command itself, and any other flag is set on glb_settings. if constexpr compiles only the
  // matching branch.
  if constexpr (std::is_same_v<decltype(flag), bool TCommandLine::*>) {
    command.*flag = true;
  } else {
    command.glb_settings.*flag = true;
  }
  return "";
}

// Every option, in the order of the usage line and the help, with its
// effect. A new option is one row here.
constexpr TOptionSpec OPTIONS[] = {
    {"--glb", "", "FILE", TOptionRole::OUTPUT, "",
     "write the binary glTF file FILE instead; where FILE is\n"
     "an existing folder, <heightmap name>.glb inside it",
     TakeGlbName},
    {"--filter", "", "nearest|linear", TOptionRole::SETTING, "--glb",
     "how the GLB's textures are sampled: nearest (the\n"
     "default) keeps the pixels sharp, linear smooths them",
     TakeFilter},
    {"--quantize", "", "", TOptionRole::SETTING, "--glb",
     "store the GLB's mesh as small integers\n"
     "(KHR_mesh_quantization): about 60 % of the size",
     SetFlag<&TGlbSettings::quantize>},
    // Compression implies quantization: TGlbSettings::Quantized says so.
    {"--meshopt", "", "", TOptionRole::SETTING, "--glb",
     "also compress it (EXT_meshopt_compression): about a\n"
     "sixth of the size; not every viewer reads it",
     SetFlag<&TGlbSettings::meshopt>},
    {"--terrain", "", "DIR", TOptionRole::OUTPUT, "",
     "write terrain files for game engines instead, into the\n"
     "existing folder DIR: 16-bit heights (<heightmap\n"
     "name>.r16, .height.png, padded copies), cell and colour\n"
     "maps and a .terrain.json with the scale",
     TakeTerrainFolder},
    {"--terrain-colors", "", "N", TOptionRole::SETTING, "--terrain",
     "colour map pixels a cell and axis: 1, 2, 4 (the\n"
     "default), 8, 16, 32 or 64 (every texture pixel)",
     TakeTerrainColors},
    {"--help", "-h", "", TOptionRole::INFO, "", "show this help", SetFlag<&TCommandLine::help>},
    {"--version", "", "", TOptionRole::INFO, "", "show the version", SetFlag<&TCommandLine::version>},
};

// Every exit status of vomesh (services/exit_status.hpp), in increasing order.
constexpr TExitStatusSpec EXIT_STATUSES[] = {
    {EXIT_OK, "converted, or the help, the version or the usage was shown"},
    {EXIT_INFO_NOT_SHOWN,
     "the help, the version or the usage could not be written to\n"
     "standard output; nothing was read or written"},
    {EXIT_USAGE, "the command line was refused; nothing was read or written"},
    {EXIT_OUTPUTS_WRITTEN,
     "converted, but standard output then failed, or SIGINT, SIGTERM\n"
     "or SIGHUP stopped the run after its outputs were in place;\n"
     "every output was written, and standard error says so"},
    {EXIT_FATAL,
     "the conversion failed: a fatal error report on standard output,\n"
     "its cause on standard error, every output name as it was"},
};

// The option's name part: all of it, or what comes before '='.
std::string_view OptionName(std::string_view arg) { return arg.substr(0, arg.find('=')); }

// The option that `arg` names, by its name or alias; nothing for none.
const TOptionSpec* FindOption(std::string_view arg) {
  for (const TOptionSpec& option : OPTIONS) {
    // The name is compared without its "=value", but the alias is compared with the whole
    // argument, so "-h=x" is an unknown option and "--glbx" matches nothing.
    if (OptionName(arg) == option.name || (!option.alias.empty() && arg == option.alias)) return &option;
  }
  return nullptr;
}

// `text`'s lines ('\n' apart), the first after `first`, the others after
// as many spaces as `indent`.
void AppendIndented(std::vector<std::string>& lines, const std::string& first, std::size_t indent,
                    std::string_view text) {
  // Example: text "a\nb", first "  --x  ", indent 3 gives "  --x  a" and "   b". Text without '\n'
  // gives one line, because substr(0, npos) takes it all.
  std::string prefix = first;
  for (;;) {
    const std::size_t end = text.find('\n');
    lines.push_back(prefix + std::string(text.substr(0, end)));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    prefix.assign(indent, ' ');
  }
}

// Holds a reference to the arguments, so they must outlive the parser; ParseCommandLine uses it
// within one expression.
class TParser {
 public:
  explicit TParser(const std::vector<std::string>& args) : args_(args) {}

  TParsedCommandLine Parse() {
    std::size_t i = 0;
    for (; i < args_.size() && refusal_.empty(); ++i) {
      const std::string_view arg = args_[i];
      // A lone "-" or any argument not starting with '-' ends the options and is the first file
      // name.
      if (arg.size() < 2 || arg[0] != '-') break;
      if (arg == "--") {
        // The "--" itself is consumed, so the next argument is the first file name even if it
        // looks like an option.
        ++i;
        break;
      }
      TakeOption(i);
    }
    // On a refusal the file names are not collected.
    if (!refusal_.empty()) return {command_, refusal_};

    for (; i < args_.size(); ++i) {
      // The first three names may be anything, such as a file called "--glb" after "--". Past
      // them, an argument naming an option is refused ("a b c --quantize"), and any other is still
      // appended to files.
      if (command_.files.size() >= 3 && FindOption(args_[i]) != nullptr) {
        return {command_, "option " + Quoted(OptionName(args_[i])) + " after the file names; options come first"};
      }
      command_.files.push_back(args_[i]);
    }
    // Example: "--quantize" without "--glb" is refused as "option --quantize needs --glb". When
    // several settings lack their output, table order picks the one reported.
    for (const TOptionSpec& option : OPTIONS) {
      if (option.role == TOptionRole::SETTING && Seen(option.name) && !Seen(option.output)) {
        return {command_, "option " + std::string(option.name) + " needs " + std::string(option.output)};
      }
    }
    // One output mode a run.
    if (Seen("--glb") && Seen("--terrain")) return {command_, "options --glb and --terrain exclude each other"};
    return {command_, ""};
  }

 private:
  // Takes the option at args_[i], and its value; `i` ends on the last
  // argument taken.
  void TakeOption(std::size_t& i) {
    const std::string_view arg = args_[i];
    const std::string_view name = OptionName(arg);
    // A '=' makes the name shorter than the argument, so "--glb=" has a value, an empty one, which
    // the effect then refuses.
    const bool has_value = name.size() < arg.size();
    const TOptionSpec* option = FindOption(arg);
    if (option == nullptr) return Refuse("unknown option " + Quoted(arg));
    const std::string_view canonical = option->name;
    // Checked by canonical name, so "-h --help" counts as given twice.
    if (Seen(canonical)) return Refuse("option " + std::string(canonical) + " given twice");
    seen_.push_back(std::string(canonical));

    if (!option->value.empty()) {
      std::string_view value;
      if (has_value) {
        value = arg.substr(name.size() + 1);
      } else if (i + 1 < args_.size()) {
        // The next argument is taken whatever it looks like; each effect refuses what does not
        // fit, and with no argument left the value stays empty.
        value = args_[++i];
      }
      // An accepted effect returns "", which Refuse ignores.
      return Refuse(option->effect(command_, value));
    }
    // The message uses the name as typed, e.g. "option --quantize takes no value" for
    // "--quantize=1".
    if (has_value) return Refuse("option " + std::string(name) + " takes no value");
    Refuse(option->effect(command_, {}));
  }

  bool Seen(std::string_view option) const {
    for (const std::string& seen : seen_) {
      if (seen == option) return true;
    }
    return false;
  }
  // Keeps the first refusal; an empty one is none.
  void Refuse(std::string problem) {
    // Later refusals are dropped, so the message describes the first problem in argument order.
    if (refusal_.empty()) refusal_ = std::move(problem);
  }

  const std::vector<std::string>& args_;
  TCommandLine command_;
  std::vector<std::string> seen_;
  std::string refusal_;
};

}  // namespace

const std::string_view FILE_NAMES = "<heightmap> <texture bank> <texture index map>";

const std::string_view SUMMARY =
    "Converts a tiled terrain level into level_tex.pnm, heightmap.obj and\n"
    "heightmap.obj.mtl in the current folder, or with --glb into one binary\n"
    "glTF file, or with --terrain into heightmaps and maps for game engines'\n"
    "terrains. Options come before the file names; -- ends them.";

std::span<const TOptionSpec> Options() { return OPTIONS; }
std::span<const TExitStatusSpec> ExitStatuses() { return EXIT_STATUSES; }

TParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) { return TParser(args).Parse(); }

// Each output's settings nest inside the brackets of its option; the
// information options are the alternatives to a conversion.
const std::string& UsageLine() {
  // Built once, on the first call.
  static const std::string line = [] {
    auto spelled = [](const TOptionSpec& option) {
      std::string text(option.name);
      if (!option.value.empty()) text.append(" ").append(option.value);
      return text;
    };
    std::string conversion, alternatives;
    for (const TOptionSpec& option : OPTIONS) {
      if (option.role == TOptionRole::OUTPUT) {
        // With the current table this gives "[--glb FILE [--filter nearest|linear] [--quantize]
        // [--meshopt]] [--terrain DIR [--terrain-colors N]] " and, after the file names, " |
        // --help | --version"; aliases do not appear.
        conversion.append("[").append(spelled(option));
        for (const TOptionSpec& setting : OPTIONS) {
          if (setting.role == TOptionRole::SETTING && setting.output == option.name)
            conversion.append(" [").append(spelled(setting)).append("]");
        }
        conversion.append("] ");
      }
      if (option.role == TOptionRole::INFO) alternatives.append(" | ").append(spelled(option));
    }
    return std::string("usage: vomesh ").append(conversion).append("[--] ").append(FILE_NAMES).append(alternatives);
  }();
  return line;
}

const std::vector<std::string>& HelpLines() {
  // An option's help starts in this column, on the line of its name where
  // the name leaves room.
  constexpr std::size_t OPTION_HELP_COLUMN = 19;
  constexpr std::size_t STATUS_HELP_COLUMN = 7;
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> help = {std::string("usage: vomesh [options] [--] ").append(FILE_NAMES), ""};
    AppendIndented(help, "", 0, SUMMARY);
    help.insert(help.end(), {"", "options:"});
    for (const TOptionSpec& option : OPTIONS) {
      std::string label = "  ";
      if (!option.alias.empty()) label += std::string(option.alias) + ", ";
      label += option.name;
      if (!option.value.empty()) label += " " + std::string(option.value);
      // The +2 keeps at least two spaces before the help. "  -h, --help" (12 characters) is padded
      // to column 19; "  --terrain-colors N" (20 characters) takes its own line, and its help
      // starts on the next line at column 19.
      if (label.size() + 2 <= OPTION_HELP_COLUMN) {
        label.resize(OPTION_HELP_COLUMN, ' ');
      } else {
        help.push_back(label);
        label.assign(OPTION_HELP_COLUMN, ' ');
      }
      AppendIndented(help, label, OPTION_HELP_COLUMN, option.help);
    }
    help.insert(help.end(), {"", "exit status:"});
    for (const TExitStatusSpec& status : EXIT_STATUSES) {
      std::string label = "  " + std::to_string(status.status);
      // Example: "  0" padded to 7 columns, the help following on the same line.
      label.resize(STATUS_HELP_COLUMN, ' ');
      AppendIndented(help, label, STATUS_HELP_COLUMN, status.help);
    }
    return help;
  }();
  return lines;
}

std::string LevelStem(const std::string& hmp) {
  std::string_view stem = FinalComponent(hmp);
  const auto dot = stem.find_last_of('.');
  // Only the last dot of the final component counts, and not at position 0: "a.b.hmp" gives "a.b",
  // ".hmp" stays ".hmp", and "maps.x/level" gives "level".
  if (dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  return std::string(stem);
}

std::string GlbOutputName(const std::string& glb, const std::string& hmp) {
  if (!IsFolder(glb)) return glb;
  return NameInFolder(glb, LevelStem(hmp) + ".glb");
}

std::optional<std::string> OutputIsStandardOutput(std::string_view what, const std::vector<std::string>& outputs) {
  const std::optional<TFileIdentity> standard_output = StandardOutputIdentity();
  // With no identity for standard output, no output is refused here.
  if (!standard_output) return std::nullopt;
  for (const std::string& output : outputs) {
    if (IdentityOf(output) == standard_output) {
      return std::string(what) + " " + Quoted(output) +
             " is the run's standard output; the progress lines would be written into it";
    }
  }
  return std::nullopt;
}

std::optional<std::string> OutputOverwritesInput(std::string_view what, const std::vector<std::string>& outputs,
                                                 const std::vector<std::string>& inputs) {
  for (const std::string& output : outputs) {
    const std::optional<TOutputPlace> place = PlaceOf(output);
    // An output with no place is skipped; the first output matching any input gives the refusal.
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
