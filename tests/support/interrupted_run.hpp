// Runs of the converter that a terminating signal meets while one output is
// being written, neither before it nor once the run has put its outputs in
// place. For the picture and the OBJ file, the run is stopped (SIGSTOP) once
// the output's staged temporary has grown, and the signal goes to it only
// when the temporary is then still short of the output's complete size. The
// material file is written in one piece, too fast to be seen growing: the
// run is held (a fanotify permission event) while it creates the material
// file's temporary, and the signal arrives as that creation returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

struct TInterruptedRun {
  TRunResult run;
  bool caught = false;      // the signal met the run while the output was being written
  std::string unavailable;  // why this machine cannot hold the run at that point, or ""
};

// Runs the converter with `args` in `dir` and sends `signal_number` while the
// output OUTPUT_NAMES[output], of `complete_size` bytes when whole, is being
// written. A try in which the run got past that point first is not counted:
// `prepare` lays out `dir` again before each of at most five tries.
TInterruptedRun RunInterrupted(const std::vector<std::string>& args, const std::string& dir, int output,
                               std::uint64_t complete_size, int signal_number, const std::function<void()>& prepare);

// The whole check, shared by the table of outputs and signals and the
// regression case: a level of 64 x 48 cells (a picture of 38 MB, an OBJ file
// of 6 MB) converted in a folder that holds an earlier level's outputs, and
// interrupted by `signal_number` while OUTPUT_NAMES[output] is being written.
// The run must end by that signal, every output name must hold what it held
// before, and no staged temporary may be left. Returns why the check cannot
// be made on this machine, or "" when it was made.
std::string ExpectSignalKeepsPreviousOutputs(int output, int signal_number);

}  // namespace testsupport
