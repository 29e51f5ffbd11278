// vomesh: converts a tiled terrain level (heightmap file, texture bank,
// texture index map) into level_tex.pnm, heightmap.obj and its material file
// in the current directory. The driver only sequences the steps; every
// failure inside them ends the run with the fatal error report, and an
// interrupted run leaves every output name as it was.
#include <csignal>
#include <string>

#include "services/checked_memory.hpp"
#include "services/fatal_error.hpp"
#include "services/staged_output.hpp"
#include "services/text_stream.hpp"
#include "tovik_world.hpp"

using namespace vomesh;

namespace {

void WriteLine(const char* text) {
  StdOut().WriteStr(text);
  StdOut().WriteLn();
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output, and an output file that reaches the
  // file-size limit, must end in the report's exit status, not in a signal:
  // the write then fails with EPIPE or EFBIG and the run reports it.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  InstallOutOfMemoryHandler();
  InstallOutputSignalHandlers();

  if (argc - 1 < 3) {
    WriteLine("not enough files specified");
    WriteLine("usage: vomesh hmp text tex");
    return EXIT_OK;
  }
  const std::string hmp_fname = argv[1];
  const std::string bank_fname = argv[2];
  const std::string texmap_fname = argv[3];

  {
    TWorld world;
    world.LoadFromFiles(hmp_fname, bank_fname, texmap_fname);
    WriteLine("world loaded");
    StdOut().WriteStr("tile size: ");
    StdOut().WriteUInt(world.TileWidth());
    StdOut().WriteStr("x");
    StdOut().WriteUInt(world.TileHeight());
    StdOut().WriteLn();
    world.ExportToOBJ("heightmap.obj");
    WriteLine("world exported");
  }
  return EXIT_OK;
}
