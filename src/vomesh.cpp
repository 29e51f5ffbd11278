// vomesh: converts a tiled terrain level (heightmap file, texture bank,
// texture index map) into level_tex.pnm, heightmap.obj and its material file
// in the current directory, or, with --glb FILE, into the one binary glTF
// file FILE. The driver reads the command line and sequences the steps;
// every failure inside them ends the run with the fatal error report, and
// an interrupted run leaves every output name as it was.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "services/checked_memory.hpp"
#include "services/fatal_error.hpp"
#include "services/png_encoder.hpp"
#include "services/process_setup.hpp"
#include "services/staged_output.hpp"
#include "services/text_stream.hpp"
#include "tovik_world.hpp"

using namespace vomesh;

namespace {

// The exit status of a command line that names an unknown option or leaves
// one without its value; nothing has been read or written then.
constexpr int EXIT_USAGE = 2;

void WriteLine(const char* text) {
  StdOut().WriteStr(text);
  StdOut().WriteLn();
}

struct TCommandLine {
  std::string glb_fname;  // empty: the classic outputs
  std::vector<std::string> files;
};

[[noreturn]] void RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "vomesh: %s\nusage: vomesh [--glb FILE] [--] hmp text tex\n", problem.c_str());
  std::exit(EXIT_USAGE);
}

// Options come before the file names, and "--" ends them; "-" alone is a
// file name.
TCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  TCommandLine command;
  const std::size_t argc = args.size();
  std::size_t i = 0;
  for (; i < argc; ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--glb") {
      if (i + 1 >= argc) RefuseCommandLine("option --glb needs a file name");
      command.glb_fname = args[++i];
    } else if (arg.starts_with("--glb=")) {
      command.glb_fname = arg.substr(6);
    } else {
      RefuseCommandLine("unknown option " + Quoted(arg));
    }
    if (command.glb_fname.empty()) RefuseCommandLine("option --glb needs a file name");
  }
  for (; i < argc; ++i) command.files.push_back(args[i]);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  InstallOutOfMemoryHandler();
  InstallOutputSignalHandlers();

  const TCommandLine command = ParseCommandLine(CommandLineArguments(argc, argv));
  if (command.files.size() < 3) {
    WriteLine("not enough files specified");
    WriteLine("usage: vomesh hmp text tex");
    return EXIT_OK;
  }
  if (!command.glb_fname.empty() && !PngEncodingAvailable()) {
    RefuseCommandLine("this build has no PNG encoder (it was built without libpng), so it cannot write --glb files");
  }
  const std::string& hmp_fname = command.files[0];
  const std::string& bank_fname = command.files[1];
  const std::string& texmap_fname = command.files[2];

  {
    TWorld world;
    world.LoadFromFiles(hmp_fname, bank_fname, texmap_fname);
    WriteLine("world loaded");
    StdOut().WriteStr("tile size: ");
    StdOut().WriteUInt(world.TileWidth());
    StdOut().WriteStr("x");
    StdOut().WriteUInt(world.TileHeight());
    StdOut().WriteLn();
    if (command.glb_fname.empty()) {
      world.ExportToOBJ("heightmap.obj");
    } else {
      world.ExportToGLB(command.glb_fname);
    }
    WriteLine("world exported");
  }
  return EXIT_OK;
}
