// Output files that replace their names whole or not at all. An absent name
// or a regular file is written to a new hidden temporary file in the same
// folder, and the temporaries are renamed over their names together, in the
// order they were created, once every output is complete. A failed run, and
// SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl+C, Ctrl+Break, the console
// closing), remove them, so every output name keeps what it held before. A
// link, a device or a FIFO is written through in place. Each platform has
// its own implementation (staged_output_posix.cpp, staged_output_win32.cpp).
// The unit raises through the fatal error layer; it knows nothing of levels.
#pragma once

#include <string>

namespace vomesh {

// Ends the run with "Access denied" when a directory (or a link to one) has
// the output name `name`; touches nothing.
void CheckOutputName(const std::string& name);

// Opens the output `name` for writing and returns its platform handle: a new
// staged temporary beside it, or the name itself where it must be written in
// place (see above, and where the folder refuses new files but the name is an
// existing file). Raises as a failed create of `name` would.
int OpenOutput(const std::string& name);

// Renames every staged temporary over its name, in the order of OpenOutput.
// Their handles must have been closed.
void CommitOutputs();

// Removes every staged temporary that has not been committed. Safe to call
// from a signal handler.
void DiscardOutputs() noexcept;

// From now on SIGINT, SIGTERM and SIGHUP remove the staged temporaries and
// then end the process as the signal would have. A signal that the process
// was started with ignored stays ignored. On Windows the console's control
// events do the same.
void InstallOutputSignalHandlers();

}  // namespace vomesh
