#include "support/interrupted_run.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/output_state.hpp"

namespace testsupport {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int TRIES = 5;
constexpr milliseconds RUN_LIMIT(120000);

// The staged temporary of `output` in `dir`, if there is one.
std::optional<std::string> TemporaryOf(const std::string& dir, const std::string& output) {
  const std::string start = "." + output + ".vomesh-";
  for (const std::string& name : StagedTemporaries(dir)) {
    if (name.compare(0, start.size(), start) == 0) return dir + "/" + name;
  }
  return std::nullopt;
}

std::int64_t SizeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// One try at the picture or the OBJ file: a quarter of the way through
// is well inside the write whatever the machine's speed. The OBJ file of the
// level is written in some ten milliseconds, so the watch does not sleep.
std::optional<TRunResult> TryWhileGrowing(const std::vector<std::string>& args, const std::string& dir,
                                          const std::string& output, std::uint64_t complete_size, int signal_number) {
  const auto grown = static_cast<std::int64_t>(complete_size / 4);
  TProgramRun run(VOMESH_BINARY, args, dir);
  const auto deadline = steady_clock::now() + RUN_LIMIT;
  std::optional<std::string> temp;
  while (run.Running() && steady_clock::now() < deadline) {
    if (!temp) temp = TemporaryOf(dir, output);
    if (!temp || SizeOf(*temp) < grown) {
      std::this_thread::yield();
      continue;
    }
    if (!run.Pause()) break;
    const std::int64_t size = SizeOf(*temp);
    if (size >= grown && size < static_cast<std::int64_t>(complete_size)) {
      run.Signal(signal_number);
      run.Resume();
      return run.Wait(RUN_LIMIT);
    }
    run.Resume();
    break;
  }
  run.Wait(RUN_LIMIT);
  return std::nullopt;
}

// Answers every permission event waiting on `group`, and tells whether one
// of them was the creation of a file whose name starts with `held_start`,
// after calling `while_held` for it.
bool AnswerEvents(int group, const std::string& held_start, const std::function<void()>& while_held) {
  alignas(fanotify_event_metadata) char buffer[4096];
  bool held = false;
  for (;;) {
    const ssize_t n = ::read(group, buffer, sizeof buffer);
    if (n <= 0) return held;
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
    for (ssize_t left = n; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      if (event->fd < 0) continue;
      char path[4096];
      const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
      const ssize_t length = ::readlink(link.c_str(), path, sizeof path);
      const std::string name = length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
      const std::string base = name.substr(name.find_last_of('/') + 1);
      if (!held && base.compare(0, held_start.size(), held_start) == 0) {
        while_held();
        held = true;
      }
      const fanotify_response allow = {event->fd, FAN_ALLOW};
      if (::write(group, &allow, sizeof allow) != sizeof allow) return held;
      ::close(event->fd);
    }
  }
}

// One try at the material file, holding its creation.
std::optional<TRunResult> TryWhileCreating(const std::vector<std::string>& args, const std::string& dir,
                                           const std::string& output, int signal_number, std::string& unavailable) {
  const int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
  if (group < 0) {
    unavailable = std::string("no fanotify permission events: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (::fanotify_mark(group, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, dir.c_str()) != 0) {
    unavailable = std::string("cannot watch the folder: ") + std::strerror(errno);
    ::close(group);
    return std::nullopt;
  }
  // Nothing in this process may open a file in `dir` until the group is
  // closed: its own open would wait for an answer that only it can give.
  TProgramRun run(VOMESH_BINARY, args, dir);
  const auto deadline = steady_clock::now() + RUN_LIMIT;
  bool held = false;
  while (!held && run.Running() && steady_clock::now() < deadline) {
    pollfd ready = {group, POLLIN, 0};
    if (::poll(&ready, 1, 10) > 0) {
      held = AnswerEvents(group, "." + output + ".vomesh-", [&] { run.Signal(signal_number); });
    }
  }
  ::close(group);  // answers whatever still waits
  TRunResult result = run.Wait(RUN_LIMIT);
  if (!held) return std::nullopt;
  return result;
}

}  // namespace

TInterruptedRun RunInterrupted(const std::vector<std::string>& args, const std::string& dir, int output,
                               std::uint64_t complete_size, int signal_number, const std::function<void()>& prepare) {
  TInterruptedRun result;
  const std::string name = OUTPUT_NAMES[output];
  // Only the material file is written in one piece.
  const bool hold_creation = name == "heightmap.obj.mtl";
  for (int attempt = 0; attempt < TRIES && !result.caught; ++attempt) {
    prepare();
    std::optional<TRunResult> run = hold_creation ? TryWhileCreating(args, dir, name, signal_number, result.unavailable)
                                                  : TryWhileGrowing(args, dir, name, complete_size, signal_number);
    if (!result.unavailable.empty()) break;
    if (run) {
      result.run = *run;
      result.caught = true;
    }
  }
  return result;
}

std::string ExpectSignalKeepsPreviousOutputs(int output, int signal_number) {
  TTempDir inputs, reference, dir;
  const TLevelFiles files = WriteLevel(inputs.path(), OneTileLevel(128, 96), TwoTextures(), {1});
  const std::vector<std::string> args = ProgramArgs(files);
  const TRunResult complete = RunVomesh(args, reference.path());
  EXPECT_EQ(complete.exit_status, 0) << complete.out << complete.err;
  const std::uint64_t complete_size = std::filesystem::file_size(reference / OUTPUT_NAMES[output]);

  std::vector<std::string> before;
  const TInterruptedRun interrupted = RunInterrupted(args, dir.path(), output, complete_size, signal_number, [&] {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove(entry);
    before = ExportEarlierLevel(dir.path());
  });
  if (!interrupted.unavailable.empty()) return interrupted.unavailable;
  EXPECT_TRUE(interrupted.caught) << "every try got past the write of " << OUTPUT_NAMES[output];
  if (!interrupted.caught) return "";
  EXPECT_EQ(interrupted.run.signal, signal_number) << "exit status " << interrupted.run.exit_status << ", output:\n"
                                                   << interrupted.run.out << interrupted.run.err;
  EXPECT_EQ(OutputState(dir.path()), before);
  EXPECT_EQ(StagedTemporaries(dir.path()), std::vector<std::string>());
  return "";
}

}  // namespace testsupport
