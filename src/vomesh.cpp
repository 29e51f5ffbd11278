// vomesh: converts a tiled terrain level (heightmap file, texture bank,
// texture index map) into level_tex.pnm, heightmap.obj and its material file
// in the current directory, or, with --glb FILE, into the one binary glTF
// file FILE. The driver takes the command line (command_line.hpp) and
// sequences the steps; every failure inside them ends the run with the
// fatal error report, and an interrupted run leaves every output name as it
// was.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "services/buffered_output.hpp"
#include "services/checked_memory.hpp"
#include "services/descriptor_io.hpp"
#include "services/exit_status.hpp"
#include "services/fatal_error.hpp"
#include "services/meshopt_codec.hpp"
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

// The OBJ's name in the classic run, in the current folder.
constexpr const char* OBJ_FNAME = "heightmap.obj";

[[noreturn]] void RefuseCommandLine(const std::string& problem) {
  std::fprintf(stderr, "vomesh: %s\n%s\n", problem.c_str(), UsageLine().c_str());
  std::exit(EXIT_USAGE);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  InstallOutOfMemoryHandler();
  InstallOutputSignalHandlers();

  const TParsedCommandLine parsed = ParseCommandLine(CommandLineArguments(argc, argv));
  if (!parsed.refusal.empty()) RefuseCommandLine(parsed.refusal);
  const TCommandLine& command = parsed.command;
  if (command.help) return ShowLines(HelpLines());
  if (command.version) return ShowLines({"vomesh " VOMESH_VERSION});
  if (command.files.size() < 3) return ShowLines({"not enough files specified", "usage: vomesh hmp text tex"});
  if (!command.glb.empty() && !PngEncodingAvailable()) {
    RefuseCommandLine("this build has no PNG encoder (it was built without libpng), so it cannot write --glb files");
  }
  if (command.glb_settings.meshopt && !MeshoptAvailable()) {
    RefuseCommandLine(
        "this build has no mesh compression (it was built without meshoptimizer), so it cannot write --meshopt files");
  }
  const std::string& hmp_fname = command.files[0];
  const std::string& bank_fname = command.files[1];
  const std::string& texmap_fname = command.files[2];
  // No output may replace an input: refused before anything is read.
  const std::vector<std::string> inputs = {hmp_fname, bank_fname, texmap_fname};
  // Nor be standard output, which takes the progress lines.
  std::string glb_fname;
  if (!command.glb.empty()) {
    glb_fname = GlbOutputName(command.glb, hmp_fname);
    if (auto refusal = OutputOverwritesInput("the GLB", {glb_fname}, inputs)) RefuseCommandLine(*refusal);
    if (auto refusal = OutputIsStandardOutput("the GLB", {glb_fname})) RefuseCommandLine(*refusal);
  } else {
    const std::vector<std::string> outputs = TWorld::ObjOutputNames(OBJ_FNAME);
    if (auto refusal = OutputOverwritesInput("the output", outputs, inputs)) RefuseCommandLine(*refusal);
    if (auto refusal = OutputIsStandardOutput("the output", outputs)) RefuseCommandLine(*refusal);
  }
  // Whatever their names, the inputs are never taken for what a killed run
  // left beside the outputs.
  SpareInputs(inputs);

  {
    TWorld world;
    world.LoadFromFiles(hmp_fname, bank_fname, texmap_fname);
    WriteLine("world loaded");
    StdOut().WriteStr("tile size: ");
    StdOut().WriteUInt(world.WidthInCells());
    StdOut().WriteStr("x");
    StdOut().WriteUInt(world.HeightInCells());
    StdOut().WriteLn();
    if (glb_fname.empty()) {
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
