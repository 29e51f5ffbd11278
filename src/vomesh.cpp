// vomesh: converts a tiled terrain level (heightmap file, texture bank,
// texture index map) into level_tex.pnm, heightmap.obj and its material file
// in the current directory, or, with --glb FILE, into the one binary glTF
// file FILE, or, with --terrain DIR, into heightmaps and maps for game
// engines' terrains in DIR. The driver takes the command line (command_line.hpp) and
// sequences the steps; every failure inside them ends the run with the
// fatal error report, and an interrupted run leaves every output name as it
// was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "classic/classic_names.hpp"
#include "command_line.hpp"
#include "gltf/meshopt_codec.hpp"
#include "services/buffered_output.hpp"
#include "services/checked_memory.hpp"
#include "services/descriptor_io.hpp"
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

// Writes the help, the version or the usage whole. Standard output that
// cannot take them (a reader that went early, a full device) ends the run
// with EXIT_INFO_NOT_SHOWN and the system's words, not with the status of
// a failed conversion: none was tried, and nothing changed.
int ShowLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  if (WriteWhole(StandardOutputHandle(), text.data(), text.size())) return EXIT_OK;
  const int error = errno;
  std::fprintf(stderr, "vomesh: writing standard output: %s\n", std::strerror(error));
  return EXIT_INFO_NOT_SHOWN;
}

[[noreturn]] void RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "vomesh: %s\n%s\n", problem.c_str(), UsageLine().c_str());
  std::exit(EXIT_USAGE);
}

// Ends the run with the usage status where this build lacks a library that
// the command needs.
void RefuseWhatThisBuildCannotWrite(const TCommandLine& command) {
  if ((!command.glb.empty() || !command.terrain.empty()) && !PngEncodingAvailable()) {
    RefuseCommandLine(std::string("this build has no PNG encoder (it was built without libpng), so it cannot write ") +
                      (command.glb.empty() ? "--terrain" : "--glb") + " files");
  }
  if (command.glb_settings.meshopt && !MeshoptAvailable()) {
    RefuseCommandLine(
        "this build has no mesh compression (it was built without meshoptimizer), so it cannot write --meshopt files");
  }
}

// The GLB's name, empty for the classic and terrain runs, once no output
// would replace an input or be standard output, which takes the progress
// lines: refused before anything is read. Whatever their names, the inputs
// are then never taken for what a killed run left beside the outputs.
std::string CheckedGlbName(const TCommandLine& command) {
  const std::vector<std::string> inputs(command.files.begin(), command.files.begin() + 3);
  std::string glb_fname;
  std::string_view what = "the output";
  std::vector<std::string> outputs;
  if (!command.terrain.empty()) {
    what = "the terrain file";
    outputs = TWorld::TerrainOutputNames(command.terrain, LevelStem(inputs[0]));
  } else if (!command.glb.empty()) {
    what = "the GLB";
    glb_fname = GlbOutputName(command.glb, inputs[0]);
    outputs = {glb_fname};
  } else {
    outputs = TWorld::ObjOutputNames(OBJ_FNAME);
  }
  if (auto refusal = OutputOverwritesInput(what, outputs, inputs)) RefuseCommandLine(*refusal);
  if (auto refusal = OutputIsStandardOutput(what, outputs)) RefuseCommandLine(*refusal);
  SpareInputs(inputs);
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
  if (command.help) return ShowLines(HelpLines());
  if (command.version) return ShowLines({"vomesh " VOMESH_VERSION});
  if (command.files.size() < 3) return ShowLines({"not enough files specified", "usage: vomesh hmp text tex"});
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
    // Every output is in place (the commit marked them written at its last
    // rename): a failure from here on ends with EXIT_OUTPUTS_WRITTEN.
    WriteLine("world exported");
  }
  return EXIT_OK;
}
