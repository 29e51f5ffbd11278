// The exit statuses of the programs, vomesh and the make_level tool, in one
// place, so that the driver, the fatal end, the tools and the tests name them
// alike. Header only: the tools include it without linking the services.
#pragma once

namespace vomesh {

// The run did what was asked (vomesh: converted, or showed the help, the
// version or the usage).
constexpr int EXIT_OK = 0;

// make_level: the level's files could not be written.
constexpr int EXIT_WRITE_FAILED = 1;
// vomesh: the help, the version or the usage could not be written to
// standard output (a reader that went early); nothing was read or written.
constexpr int EXIT_INFO_NOT_SHOWN = 1;

// The command line was refused; nothing was read or written.
constexpr int EXIT_USAGE = 2;

// vomesh: every output was written and is in place, but the run failed
// after that (standard output could not take the last progress line), or
// SIGINT, SIGTERM or SIGHUP stopped it then. One line on standard error
// says so; there is no fatal error report.
constexpr int EXIT_OUTPUTS_WRITTEN = 3;

// vomesh: the conversion failed; the fatal error report is on standard
// output, its cause on standard error, and every output name is as it was.
constexpr int EXIT_FATAL = 217;

}  // namespace vomesh
