/*
 * Runs the converter or another program as a child process, with an optional working folder,
 * environment entries, resource limits, user and redirected or broken standard streams. Two
 * threads drain the child's standard output and error into strings while it runs. Wait reaps the
 * child and joins the threads, so that the text is complete. Pause, Signal and Resume let a test
 * stop the child at a chosen moment. Helpers check that a run ended with the converter's fatal
 * report, and others read, write and list files.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

#include "services/exit_status.hpp"

// The inherited environment, copied into the child's environment list.
extern char** environ;

namespace testsupport {

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}
namespace {

// Everything that comes through `fd` until its writers close it.
void Drain(int fd, std::string& text) {
  char chunk[65536];
  ssize_t n;
  // read gives 0 only once every write end is closed, which is why the parent closes its copies
  // after fork; EINTR is retried and any other error ends the read.
  while ((n = read(fd, chunk, sizeof chunk)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  close(fd);
}

// In the child between fork and exec: only calls that are safe there.
void ResetSignals() {
  // SIGKILL and SIGSTOP cannot be changed, so they are skipped; ignored signals and the signal
  // mask survive exec, hence both are reset.
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) std::signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void LimitResource(int resource, std::uint64_t bytes) {
  // A limit of 0 means none is set; soft and hard limits are equal, so the child cannot raise its
  // own.
  if (bytes == 0) return;
  struct rlimit limit = {bytes, bytes};
  setrlimit(resource, &limit);
}

}  // namespace

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vomesh-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the buffer is passed and then kept.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ignored);
}

void InDirectory(const std::string& dir, const std::function<void()>& fn) {
  // The working folder belongs to the whole process, so it is restored on both the normal and the
  // exception path.
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  try {
    fn();
  } catch (...) {
    std::filesystem::current_path(previous);
    throw;
  }
  std::filesystem::current_path(previous);
}

TProgramRun::TProgramRun(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                         const TRunOptions& options) {
  // Pipes, emptied by threads of their own while the program runs: the
  // program's file-size limit does not cut what it prints, and a long
  // report does not stop it on a full pipe.
  int out_pipe[2], err_pipe[2];
  // O_CLOEXEC closes the original descriptors at exec; the child's dup2 copies on 1 and 2 do not
  // carry the flag and survive.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // An extra entry replaces the inherited one of its name.
  auto overridden = [&](std::string_view entry) {
    // The name keeps its '=', so "PATH=" does not match "PATHX=..."; an entry without '=' gives an
    // empty name, which matches whenever any extra entry is set.
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    for (const auto& e : options.environment) {
      if (e.starts_with(name)) return true;
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) envp.push_back(*e);
  }
  for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // A pipe whose read end is closed before the child starts.
  int broken_pipe[2] = {-1, -1};
  // The child inherits only the write end, so its writes to standard output find no reader and get
  // SIGPIPE or EPIPE.
  if (options.stdout_path.empty() && options.broken_stdout == TBrokenStdout::PIPE_WITHOUT_READER) {
    if (pipe(broken_pipe) != 0) throw std::runtime_error("pipe failed");
    close(broken_pipe[0]);
  }

  // fork and exec rather than posix_spawn: the limits must be in force from
  // the program's first instruction on, which only the child itself can
  // arrange.
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Setup failures in the child exit with 127, which the parent cannot tell apart from the
    // program itself exiting with 127.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    ResetSignals();
    if (!options.stdout_path.empty()) {
      int fd = open(options.stdout_path.c_str(), O_WRONLY);
      if (fd < 0) _exit(127);
      dup2(fd, STDOUT_FILENO);
    } else if (options.broken_stdout == TBrokenStdout::PIPE_WITHOUT_READER) {
      dup2(broken_pipe[1], STDOUT_FILENO);
      close(broken_pipe[1]);
    } else if (options.broken_stdout == TBrokenStdout::CLOSED) {
      close(STDOUT_FILENO);
    } else {
      dup2(out_pipe[1], STDOUT_FILENO);
    }
    if (options.closed_stderr) {
      close(STDERR_FILENO);
    } else {
      dup2(err_pipe[1], STDERR_FILENO);
    }
    LimitResource(RLIMIT_AS, options.address_space_limit);
    LimitResource(RLIMIT_FSIZE, options.file_size_limit);
    LimitResource(RLIMIT_NPROC, options.process_limit);
    // setgroups and setgid have to come before setuid, since the process has no right to change
    // its groups once it has given up root.
    if (options.user >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user)) != 0 ||
                              setuid(static_cast<uid_t>(options.user)) != 0)) {
      _exit(127);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes its write ends; otherwise the drain threads would never see end of file.
  if (broken_pipe[1] >= 0) close(broken_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_reader_ = std::thread(Drain, out_pipe[0], std::ref(out_));
  err_reader_ = std::thread(Drain, err_pipe[0], std::ref(err_));
}

TProgramRun::~TProgramRun() {
  // An unfinished child is killed and reaped, so no zombie stays behind; SIGKILL also ends a
  // stopped child.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    while (!Collect(0)) {
    }
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

bool TProgramRun::Collect(int flags) {
  int status = 0;
  struct rusage usage {};
  pid_t got;
  do {
    // wait4 also returns resource usage; with WNOHANG a child still running gives 0, which is
    // returned as false.
    got = wait4(pid_, &status, flags, &usage);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  // Stops are reported only when WUNTRACED is passed (by Pause); the child is then not ended.
  if (WIFSTOPPED(status)) {
    stopped_ = true;
    return true;
  }
  ended_ = true;
  status_ = status;
  // On Linux ru_maxrss is in kibibytes.
  peak_rss_kib_ = usage.ru_maxrss;
  return true;
}

bool TProgramRun::Running() {
  if (!ended_) Collect(WNOHANG);
  return !ended_;
}

bool TProgramRun::Pause() {
  if (ended_) return false;
  kill(pid_, SIGSTOP);
  // Cleared first, so that an earlier stop is not taken for this one; returns false when the child
  // ended instead of stopping.
  stopped_ = false;
  while (!stopped_ && !ended_) Collect(WUNTRACED);
  return stopped_ && !ended_;
}

void TProgramRun::Signal(int signal_number) {
  if (!ended_) kill(pid_, signal_number);
}

void TProgramRun::Resume() {
  if (!ended_) kill(pid_, SIGCONT);
  stopped_ = false;
}

TRunResult TProgramRun::Wait(std::chrono::milliseconds limit) {
  TRunResult result;
  // A limit of zero or less waits without a deadline; otherwise the child is polled every 5 ms and
  // killed once the time is up.
  if (limit.count() > 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      if (!Collect(WNOHANG)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!ended_) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
    }
  }
  while (!ended_) Collect(0);
  if (WIFEXITED(status_)) {
    result.exit_status = WEXITSTATUS(status_);
  } else if (WIFSIGNALED(status_)) {
    result.signal = WTERMSIG(status_);
  }
  result.peak_rss_kib = peak_rss_kib_;
  // The threads are joined only after the reap, so out_ and err_ hold everything the child wrote.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  result.out = out_;
  result.err = err_;
  return result;
}

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const TRunOptions& options) {
  return TProgramRun(program, args, cwd, options).Wait();
}

TRunResult RunVomesh(const std::vector<std::string>& args, const std::string& cwd, const TRunOptions& options) {
  return RunProgram(VOMESH_BINARY, args, cwd, options);
}

std::optional<std::string> FatalReportLine(const std::string& out) {
  // $ anchors to the end of the whole input, so the report must be the last thing on standard
  // output, with CRLF line ends, 1 to 17 address lines and a blank line; group 1 is the class and
  // message line.
  static const std::regex REPORT(
      "An unhandled exception occurred at \\$[0-9A-F]{16}:\r\n"
      "(E[A-Za-z]+: [^\r\n]+)\r\n"
      "(  \\$[0-9A-F]{16}\r\n){1,17}"
      "\r\n$");
  std::smatch match;
  if (!std::regex_search(out, match, REPORT)) return std::nullopt;
  return match[1].str();
}

::testing::AssertionResult EndedFatally(const TRunResult& run, std::string_view class_and_message,
                                        std::string_view detail) {
  if (run.signal != 0) return ::testing::AssertionFailure() << "the run ended by signal " << run.signal;
  if (run.exit_status != vomesh::EXIT_FATAL) {
    return ::testing::AssertionFailure() << "exit status " << run.exit_status << "; standard output:\n" << run.out;
  }
  const std::optional<std::string> line = FatalReportLine(run.out);
  if (!line) return ::testing::AssertionFailure() << "no well-formed report ends standard output:\n" << run.out;
  if (*line != class_and_message) {
    return ::testing::AssertionFailure() << "the report says '" << *line << "', not '" << class_and_message << "'";
  }
  const std::string prefix = "vomesh: ";
  // Standard error must start with "vomesh: ", hold more than the prefix and a newline, and have
  // its only newline at the end.
  const bool one_line = run.err.size() > prefix.size() + 1 && run.err.compare(0, prefix.size(), prefix) == 0 &&
                        run.err.find('\n') == run.err.size() - 1;
  // An empty detail accepts any such single line; otherwise the text must match exactly.
  if (detail.empty() ? !one_line : run.err != prefix + std::string(detail) + "\n") {
    return ::testing::AssertionFailure() << "standard error holds '" << run.err << "'"
                                         << (detail.empty() ? std::string()
                                                            : ", not 'vomesh: " + std::string(detail) + "\\n'");
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool FileExists(const std::string& path) {
  // lstat counts a dangling link as existing.
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // directory_iterator gives no fixed order, so the names are sorted.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Checked after writing, so a failed open is caught here as well.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool BuildDecimalCommaLocale(const std::string& dir) {
  // de_DE formats numbers with a decimal comma; the locale is compiled into `dir`, and any exit
  // status other than 0 means it could not be built.
  std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace testsupport
