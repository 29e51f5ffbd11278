// Shared helpers of the tests: a private temporary folder per test, running
// the real program and capturing what it prints, reading files whole, and
// turning the run's fatal end into an exception that a test can inspect.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "services/fatal_error.hpp"

namespace testsupport {

// A fresh folder that is removed with everything in it at the end.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs `fn` with the current directory set to `dir`, then goes back.
void InDirectory(const std::string& dir, const std::function<void()>& fn);

struct TRunResult {
  int exit_status = -1;  // -1 when the process ended by a signal
  int signal = 0;
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Standard output that the program cannot write: a pipe whose reader has
// gone (the write fails with EPIPE, or ends the process by SIGPIPE unless it
// is ignored), or no descriptor at all.
enum class TBrokenStdout { NONE, PIPE_WITHOUT_READER, CLOSED };

struct TRunOptions {
  std::vector<std::string> environment;  // extra NAME=value entries
  std::uint64_t address_space_limit = 0;  // bytes; 0 for none
  std::uint64_t file_size_limit = 0;      // bytes any file may grow to; 0 for none
  std::string stdout_path;                // standard output goes here instead of being captured
  TBrokenStdout broken_stdout = TBrokenStdout::NONE;  // used when stdout_path is empty
};

// Runs `program` with `args` in `cwd` and waits for it.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const TRunOptions& options = {});
// The same for the converter itself.
TRunResult RunVomesh(const std::vector<std::string>& args, const std::string& cwd,
                     const TRunOptions& options = {});

// When `out` ends with a well-formed fatal error report (the address line,
// the class and message, one to seventeen address lines, an empty line, each
// ended by CR LF), its class-and-message line, e.g.
// "EInOutError: Disk Full"; otherwise nothing.
std::optional<std::string> FatalReportLine(const std::string& out);

std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

// Builds the locale de_DE.UTF-8 (decimal comma) into `dir`, for use with
// LOCPATH=dir; false where the system cannot build locales.
bool BuildDecimalCommaLocale(const std::string& dir);

// The error that ended a run inside the test process.
struct TRaised {
  vomesh::TRunError error;
};

// Runs `fn`; returns the error it raised, or fails the test if none was.
vomesh::TRunError ExpectRaised(const std::function<void()>& fn);

// While alive, a failed check throws TRaised instead of ending the process.
class TCatchFatal {
 public:
  TCatchFatal();
  ~TCatchFatal();
};

}  // namespace testsupport
