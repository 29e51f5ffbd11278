#include "support/test_support.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace testsupport {
namespace {

void ThrowRaised(const vomesh::TRunError& error) { throw TRaised{error}; }

std::string Slurp(int fd) {
  std::string text;
  char chunk[65536];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<std::size_t>(n));
  return text;
}

}  // namespace

TTempDir::TTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vomesh-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void InDirectory(const std::string& dir, const std::function<void()>& fn) {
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

TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const TRunOptions& options) {
  // Output goes to unlinked temporary files, so a large report cannot block
  // the child on a full pipe.
  char out_name[] = "/tmp/vomesh-out-XXXXXX";
  char err_name[] = "/tmp/vomesh-err-XXXXXX";
  int out_fd = mkstemp(out_name);
  int err_fd = mkstemp(err_name);
  unlink(out_name);
  unlink(err_name);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : options.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // A pipe whose read end is closed before the child starts.
  int broken_pipe[2] = {-1, -1};
  if (options.broken_stdout == TBrokenStdout::PIPE_WITHOUT_READER) {
    if (pipe(broken_pipe) != 0) throw std::runtime_error("pipe failed");
    close(broken_pipe[0]);
  }

  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // The program must cope with SIGPIPE itself: it starts with the default.
    std::signal(SIGPIPE, SIG_DFL);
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
      dup2(out_fd, STDOUT_FILENO);
    }
    dup2(err_fd, STDERR_FILENO);
    close(out_fd);
    close(err_fd);
    if (options.address_space_limit != 0) {
      struct rlimit limit = {options.address_space_limit, options.address_space_limit};
      setrlimit(RLIMIT_AS, &limit);
    }
    if (options.file_size_limit != 0) {
      struct rlimit limit = {options.file_size_limit, options.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The program must cope with SIGXFSZ itself, as with SIGPIPE.
    std::signal(SIGXFSZ, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (broken_pipe[1] >= 0) close(broken_pipe[1]);
  TRunResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  result.out = Slurp(out_fd);
  result.err = Slurp(err_fd);
  close(out_fd);
  close(err_fd);
  return result;
}

TRunResult RunVomesh(const std::vector<std::string>& args, const std::string& cwd,
                     const TRunOptions& options) {
  return RunProgram(VOMESH_BINARY, args, cwd, options);
}

std::optional<std::string> FatalReportLine(const std::string& out) {
  static const std::regex REPORT(
      "An unhandled exception occurred at \\$[0-9A-F]{16}:\r\n"
      "(E[A-Za-z]+: [^\r\n]+)\r\n"
      "(  \\$[0-9A-F]{16}\r\n){1,17}"
      "\r\n$");
  std::smatch match;
  if (!std::regex_search(out, match, REPORT)) return std::nullopt;
  return match[1].str();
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
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool BuildDecimalCommaLocale(const std::string& dir) {
  std::string command = "localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TCatchFatal::TCatchFatal() { vomesh::SetFatalHandler(ThrowRaised); }
TCatchFatal::~TCatchFatal() { vomesh::SetFatalHandler(nullptr); }

vomesh::TRunError ExpectRaised(const std::function<void()>& fn) {
  TCatchFatal catching;
  try {
    fn();
  } catch (const TRaised& raised) {
    return raised.error;
  }
  ADD_FAILURE() << "the operation did not fail";
  return {"", "", 0, ""};
}

}  // namespace testsupport
