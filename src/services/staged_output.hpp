// Output files that replace their names whole or not at all. Before the
// first byte is written, every output name is checked and prepared: an
// absent name or a regular file gets a new hidden temporary beside it
// (a replaced file's temporary takes its permission bits, and on POSIX its
// owner and group where the run may set them), and a name that cannot be
// produced ends the run there, with nothing changed. Once every output is
// complete the temporaries are renamed over their names in the order they
// were prepared; the old files are kept under temporary names until all
// renames have succeeded, and a rename that fails puts every replaced name
// back. A failed run, and SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl+C,
// Ctrl+Break, the console closing), remove the temporaries, so every output
// name keeps what it held before. A link, a device, a FIFO, a mount point and
// an existing file in a folder that refuses new files are written through in
// place. The portable part (staged_output.cpp) holds the checks of the names
// as a whole, the table of outputs, the commit and its undoing; each platform
// decides how a name is written and gives the file operations and the signal
// handling (staged_output_platform.hpp). The unit raises through the fatal
// error layer; it knows nothing of levels.
#pragma once

#include <string>
#include <vector>

namespace vomesh {

// Ends the run with "Access denied" when a directory (or a link to one) has
// the output name `name`; touches nothing.
void CheckOutputName(const std::string& name);

// Prepares the outputs `names` before anything is written to them. Ends the
// run, with every name as it was and no temporary left, when one of them
// cannot be produced: a directory in the way, two names that reach one file
// (a device excepted), a name that can be neither created beside its name nor
// written in place, an existing file that the run may not write (read-only
// for its user, immutable or append-only). The report is the one a failed
// create of that name gives.
void PrepareOutputs(const std::vector<std::string>& names);

// The run's inputs: the clean-up of what dead runs left beside the outputs
// never removes them, whatever their names.
void SpareInputs(const std::vector<std::string>& inputs);

// Opens the output `name` for writing and returns its platform handle: the
// staged temporary prepared for it, or the name itself, emptied, where it is
// written in place. A name that was not prepared is prepared alone first.
int OpenOutput(const std::string& name);

// Renames every staged temporary that was opened over its name, in the order
// of preparation, and removes those never opened. Their handles must have
// been closed. A rename that fails puts back the names already replaced and
// ends the run as "replacing '<name>'" with the failure.
void CommitOutputs();

// Removes every staged temporary that has not been committed and forgets the
// prepared names. Safe to call from a signal handler.
void DiscardOutputs() noexcept;

// From now on SIGINT, SIGTERM and SIGHUP remove the staged temporaries and
// then end the process as the signal would have. A signal that the process
// was started with ignored stays ignored. A signal that arrives while the
// temporaries are renamed waits until every name is replaced or put back. On
// Windows the console's control events do the same.
void InstallOutputSignalHandlers();

}  // namespace vomesh
