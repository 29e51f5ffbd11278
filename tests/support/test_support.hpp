// Shared helpers of the tests: a private temporary folder per test, running
// the real program (to its end, or in the background to be stopped or
// signalled) and capturing what it prints, judging how a failed run ended,
// reading files whole, and turning the run's fatal end into an exception
// that a test can inspect.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "services/fatal_error.hpp"
#include "support/raised.hpp"

namespace testsupport {

// `first`, then `then`: a command line from its parts (options before the
// file names, or arguments after them).
std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then);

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
  bool timed_out = false;  // still running at the deadline, and killed
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  long peak_rss_kib = 0;   // the largest resident set the process had
};

// Standard output that the program cannot write: a pipe whose reader has
// gone (the write fails with EPIPE, or ends the process by SIGPIPE unless it
// is ignored), or no descriptor at all.
enum class TBrokenStdout { NONE, PIPE_WITHOUT_READER, CLOSED };

struct TRunOptions {
  std::vector<std::string> environment;               // extra NAME=value entries; each replaces an inherited one
  std::uint64_t address_space_limit = 0;              // bytes; 0 for none
  std::uint64_t file_size_limit = 0;                  // bytes any file may grow to; 0 for none
  std::uint64_t process_limit = 0;                    // processes and threads of the user (ulimit -u); 0 for none
  std::string stdout_path;                            // standard output goes here instead of being captured
  TBrokenStdout broken_stdout = TBrokenStdout::NONE;  // used when stdout_path is empty
  bool closed_stderr = false;                         // standard error closed at the start (2>&-)
  int user = -1;                                      // the user (and group) id to run as; -1 for the test's own
};

// A program started in `cwd` with `args`. It starts with every signal at its
// default action and none blocked, whatever the test runner ignored or
// blocked: the converter's own handling of SIGPIPE, SIGXFSZ, SIGINT, SIGTERM
// and SIGHUP is what the tests judge. A run still going when the object goes
// is killed.
class TProgramRun {
 public:
  TProgramRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
              const TRunOptions& options = {});
  ~TProgramRun();
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  pid_t Pid() const { return pid_; }
  // True until the process has ended; never waits.
  bool Running();
  // Stops the process (SIGSTOP) and returns once it is stopped; false when
  // it ended first.
  bool Pause();
  // Sends `signal_number`; a stopped process receives it once resumed.
  void Signal(int signal_number);
  void Resume();
  // Waits for the end. With a limit, a run still going after it is killed
  // and its result says timed_out.
  TRunResult Wait(std::chrono::milliseconds limit = std::chrono::milliseconds::zero());

 private:
  // Collects the end or a stop; true when there was one to collect.
  bool Collect(int flags);

  pid_t pid_ = -1;
  bool ended_ = false;
  bool stopped_ = false;
  int status_ = 0;
  long peak_rss_kib_ = 0;
  std::string out_, err_;
  std::thread out_reader_, err_reader_;
};

// Runs `program` with `args` in `cwd` and waits for it.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const TRunOptions& options = {});
// The same for the converter itself.
TRunResult RunVomesh(const std::vector<std::string>& args, const std::string& cwd, const TRunOptions& options = {});

// When `out` ends with a well-formed fatal error report (the address line,
// the class and message, one to seventeen address lines, an empty line, each
// ended by CR LF), its class-and-message line, e.g.
// "EInOutError: Disk Full"; otherwise nothing.
std::optional<std::string> FatalReportLine(const std::string& out);

// Whether `run` ended as a failed run must: exit status 217 (no signal), the
// report with `class_and_message` closing standard output, and standard error
// holding exactly the line "vomesh: <detail>". An empty `detail` accepts any
// one line that begins with "vomesh: ".
::testing::AssertionResult EndedFatally(const TRunResult& run, std::string_view class_and_message,
                                        std::string_view detail = {});

std::vector<std::uint8_t> ReadBytes(const std::string& path);
std::string ReadText(const std::string& path);
bool FileExists(const std::string& path);
// Every name in the folder `dir`, sorted.
std::vector<std::string> NamesIn(const std::string& dir);
void WriteText(const std::string& path, const std::string& text);

// Builds the locale de_DE.UTF-8 (decimal comma) into `dir`, for use with
// LOCPATH=dir; false where the system cannot build locales.
bool BuildDecimalCommaLocale(const std::string& dir);

// Runs `fn` with failures caught; returns the error it raised, or fails the
// test if none was.
vomesh::TRunError ExpectRaised(const std::function<void()>& fn);

}  // namespace testsupport
