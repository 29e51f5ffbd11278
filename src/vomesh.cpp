// vomesh: converts a tiled terrain level (heightmap file, texture bank,
// texture index map) into level_tex.pnm, heightmap.obj and its material file
// in the current directory, or, with --glb FILE, into the one binary glTF
// file FILE, or, with --terrain DIR, into heightmaps and maps for game
// engines' terrains in DIR. The driver takes the command line (command_line.hpp) and
// sequences the steps; every failure inside them ends the run with the
// fatal error report, and an interrupted run leaves every output name as it
// was.
#include <cstdio>
#include <string>
#include <vector>

#include "classic/classic_names.hpp"
#include "command_line.hpp"
#include "gltf/meshopt_codec.hpp"
#include "services/buffered_output.hpp"
#include "services/checked_memory.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error.hpp"
#include "services/png_encoder.hpp"
#include "services/process_setup.hpp"
#include "services/staged_output.hpp"
#include "tovik_world.hpp"

using namespace vomesh;

namespace {

void WriteLine(std::string_view text) {
  StdOut().WriteStr(text);
  StdOut().WriteLn();
}

[[noreturn]] void RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "vomesh: %s\n%s\n", problem.c_str(), UsageLine().c_str());
  std::exit(EXIT_USAGE);
}

// Ends the run with the usage status where this build lacks a library that
// the command needs.
void RefuseWhatThisBuildCannotWrite(const TCommandLine& command) {
  if (!command.glb.empty() && !PngEncodingAvailable()) {
    RefuseCommandLine("this build has no PNG encoder (it was built without libpng), so it cannot write --glb files");
  }
  if (!command.terrain.empty() && !PngEncodingAvailable()) {
    RefuseCommandLine(
        "this build has no PNG encoder (it was built without libpng), so it cannot write --terrain files");
  }
  if (command.glb_settings.meshopt && !MeshoptAvailable()) {
    RefuseCommandLine(
        "this build has no mesh compression (it was built without meshoptimizer), so it cannot write --meshopt files");
  }
}

// The GLB's name, empty for the classic and terrain runs, once no output
// would replace an input: refused before anything is read.
std::string CheckedGlbName(const TCommandLine& command) {
  const std::vector<std::string> inputs(command.files.begin(), command.files.begin() + 3);
  std::string glb_fname;
  if (!command.terrain.empty()) {
    const std::vector<std::string> names = TWorld::TerrainOutputNames(command.terrain, LevelStem(inputs[0]));
    if (auto refusal = OutputOverwritesInput("the terrain file", names, inputs)) RefuseCommandLine(*refusal);
  } else if (!command.glb.empty()) {
    glb_fname = GlbOutputName(command.glb, inputs[0]);
    if (auto refusal = OutputOverwritesInput("the GLB", {glb_fname}, inputs)) RefuseCommandLine(*refusal);
  } else if (auto refusal = OutputOverwritesInput("the output", TWorld::ObjOutputNames(OBJ_FNAME), inputs)) {
    RefuseCommandLine(*refusal);
  }
  return glb_fname;
}

// "tile size: <width>x<height>", the level's size in cells.
void WriteLevelSize(const TWorld& world) {
  StdOut().WriteStr("tile size: ");
  StdOut().WriteUInt(world.WidthInCells());
  StdOut().WriteStr("x");
  StdOut().WriteUInt(world.HeightInCells());
  StdOut().WriteLn();
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  InstallOutOfMemoryHandler();
  InstallOutputSignalHandlers();

  // The command line: a refusal, or a text shown instead of converting.
  const TParsedCommandLine parsed = ParseCommandLine(CommandLineArguments(argc, argv));
  if (!parsed.refusal.empty()) RefuseCommandLine(parsed.refusal);
  const TCommandLine& command = parsed.command;
  if (command.help) {
    for (const std::string& line : HelpLines()) WriteLine(line);
    return EXIT_OK;
  }
  if (command.version) {
    WriteLine("vomesh " VOMESH_VERSION);
    return EXIT_OK;
  }
  if (command.files.size() < 3) {
    WriteLine("not enough files specified");
    WriteLine("usage: vomesh hmp text tex");
    return EXIT_OK;
  }
  RefuseWhatThisBuildCannotWrite(command);
  const std::string glb_fname = CheckedGlbName(command);

  // Load the level, then export it.
  {
    TWorld world;
    world.LoadFromFiles(command.files[0], command.files[1], command.files[2]);
    WriteLine("world loaded");
    WriteLevelSize(world);
    if (!command.terrain.empty()) {
      world.ExportToTerrain(command.terrain, LevelStem(command.files[0]), command.terrain_settings);
    } else if (glb_fname.empty()) {
      world.ExportToOBJ(OBJ_FNAME);
    } else {
      world.ExportToGLB(glb_fname, command.glb_settings);
    }
    // Every output is in place: a failure from here on does not end with
    // the status that says every output name is as it was.
    OutputsWritten();
    WriteLine("world exported");
  }
  return EXIT_OK;
}
