// What the driver does with the process before any work: the platform's
// settings that let every failure end in the fatal report, and the command
// line as UTF-8 strings. process_setup_posix.cpp and process_setup_win32.cpp
// implement it.
#pragma once

#include <string>
#include <vector>

namespace vomesh {

// A closed pipe on standard output, a file that reaches a size limit, a
// failing disk: each must make its call fail, so that the run reports it,
// rather than end the process by a signal or show a dialog. Standard output
// and standard error take bytes as they are (no line-end translation).
void PrepareProcess();

// The program's arguments after its name, in UTF-8: argv as it is on POSIX;
// on Windows, converted once from the wide command line, so that any file
// name reaches the file layer whole.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace vomesh
