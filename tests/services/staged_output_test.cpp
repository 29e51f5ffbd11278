// Staged outputs: a regular or absent name is written to a hidden temporary
// beside it and changes only when the temporaries are renamed over their
// names, in the order they were opened; discarding, a failed rename and the
// terminating signals leave every name as it was. Links, devices and FIFOs
// are written in place, and so is an existing file in a folder that refuses
// new files. A folder, or a link to one, is refused by name before anything
// is opened.
#include "services/staged_output.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/exported_files.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::EntryState;
using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::ReadText;
using testsupport::StagedTemporaries;
using testsupport::TTempDir;
using testsupport::WriteText;

const std::vector<std::string> NO_NAMES;

class StagedOutputTest : public ::testing::Test {
 protected:
  // Nothing staged by one test may reach the next.
  void TearDown() override { DiscardOutputs(); }

  // Opens the output `name`, writes `text` and closes it.
  static void Write(const std::string& name, const std::string& text) {
    const int fd = OpenOutput(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(close(fd), 0);
  }

  TTempDir dir;
};

TEST_F(StagedOutputTest, NamesChangeOnlyWhenCommitted) {
  WriteText(dir / "existing", "old");
  const std::string existing_before = EntryState(dir / "existing");
  Write(dir / "existing", "new");
  Write(dir / "absent", "new too");
  EXPECT_EQ(EntryState(dir / "existing"), existing_before);
  EXPECT_FALSE(FileExists(dir / "absent"));
  // Hidden, beside their names, marked with this process.
  const std::string mark = ".vomesh-" + std::to_string(getpid()) + "-";
  const std::vector<std::string> staged = StagedTemporaries(dir.path());
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(staged[0].rfind(".absent" + mark, 0), 0u) << staged[0];
  EXPECT_EQ(staged[1].rfind(".existing" + mark, 0), 0u) << staged[1];

  CommitOutputs();
  EXPECT_EQ(ReadText(dir / "existing"), "new");
  EXPECT_EQ(ReadText(dir / "absent"), "new too");
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// Names in the order the renames put them in place.
std::vector<std::string> MovedInNames(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char buffer[4096];
  ssize_t n;
  while ((n = read(watch, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->len > 0) names.emplace_back(event->name);
      p += sizeof(inotify_event) + event->len;
    }
  }
  return names;
}

TEST_F(StagedOutputTest, CommitRenamesInTheOrderOfOpening) {
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_MOVED_TO), 0);
  for (const char* name : {"zeta", "alpha", "mid"}) Write(dir / name, name);
  CommitOutputs();
  EXPECT_EQ(MovedInNames(watch), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  close(watch);
}

// A rename that fails ends the run; the outputs before it are in place, and
// the fatal end removes the temporaries of it and of those after it.
TEST_F(StagedOutputTest, FailedRenameLeavesTheLaterNamesAsTheyWere) {
  WriteText(dir / "third", "old third");
  const std::string third_before = EntryState(dir / "third");
  for (const char* name : {"first", "second", "third"}) Write(dir / name, std::string("new ") + name);
  ASSERT_EQ(mkdir((dir / "second").c_str(), 0755), 0);  // appears after the check of the names

  TRunError error = ExpectRaised([] { CommitOutputs(); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
  EXPECT_EQ(error.detail, "replacing '" + dir / "second" + "': Access denied");
  EXPECT_EQ(ReadText(dir / "first"), "new first");
  EXPECT_EQ(EntryState(dir / "third"), third_before);
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

TEST_F(StagedOutputTest, DiscardRemovesEveryTemporaryAndCommitsNothing) {
  WriteText(dir / "kept", "old");
  const std::string kept_before = EntryState(dir / "kept");
  Write(dir / "kept", "new");
  Write(dir / "never", "new");
  DiscardOutputs();
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  CommitOutputs();
  EXPECT_EQ(EntryState(dir / "kept"), kept_before);
  EXPECT_FALSE(FileExists(dir / "never"));
}

ino_t InodeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Staged and then in place, an output has the mode that a file created
// anew under the same umask has.
TEST_F(StagedOutputTest, OutputHasTheModeOfANewFile) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}, mode_t{0}}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    const mode_t previous = umask(mask);
    const std::string plain = dir / ("plain" + std::to_string(mask));
    const int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    const std::string output = dir / ("output" + std::to_string(mask));
    Write(output, "x");
    umask(previous);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::vector<std::string> staged = StagedTemporaries(dir.path());
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(ModeOf(dir / staged[0]), ModeOf(plain));
    CommitOutputs();
    EXPECT_EQ(ModeOf(output), ModeOf(plain));
  }
}

// What is not a regular file is written through at once, and stays what
// it is; nothing is staged for it.
TEST_F(StagedOutputTest, LinksDevicesAndFifosAreWrittenInPlace) {
  // A link to a file: the file behind it takes the bytes.
  WriteText(dir / "target", "old");
  ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  Write(dir / "link", "new");
  EXPECT_EQ(ReadText(dir / "target"), "new");
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);

  // A device, by its name and through a link.
  ASSERT_EQ(symlink("/dev/null", (dir / "null").c_str()), 0);
  Write(dir / "null", "gone");
  Write("/dev/null", "gone");
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  for (const std::string& name : StagedTemporaries("/dev")) {
    EXPECT_EQ(name.find(".vomesh-" + std::to_string(getpid()) + "-"), std::string::npos) << name;
  }

  // A FIFO: its reader receives the bytes.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] { received = ReadText(dir / "fifo"); });
  Write(dir / "fifo", "through the FIFO");
  reader.join();
  EXPECT_EQ(received, "through the FIFO");
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);

  const std::string link_before = EntryState(dir / "link");
  const std::string null_before = EntryState(dir / "null");
  const std::string fifo_before = EntryState(dir / "fifo");
  CommitOutputs();
  EXPECT_EQ(EntryState(dir / "link"), link_before);
  EXPECT_EQ(EntryState(dir / "null"), null_before);
  EXPECT_EQ(EntryState(dir / "fifo"), fifo_before);
}

// The immutable attribute makes a folder refuse new files to every process,
// root included; a file already in it can still be written.
class TImmutableFolder {
 public:
  explicit TImmutableFolder(const std::string& path) : path_(path) { set_ = SetImmutable(true); }
  ~TImmutableFolder() {
    if (set_) SetImmutable(false);
  }
  bool Set() const { return set_; }

 private:
  bool SetImmutable(bool on) {
    const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }
  std::string path_;
  bool set_ = false;
};

TEST_F(StagedOutputTest, FolderThatRefusesNewFilesGetsAnExistingFileWrittenInPlace) {
  const std::string folder = dir / "refusing";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteText(folder + "/existing", "old contents");
  const ino_t existing_inode = InodeOf(folder + "/existing");
  TImmutableFolder immutable(folder);
  if (!immutable.Set()) GTEST_SKIP() << "this file system has no immutable folders";

  Write(folder + "/existing", "new");
  EXPECT_EQ(ReadText(folder + "/existing"), "new");
  EXPECT_EQ(InodeOf(folder + "/existing"), existing_inode) << "not the same file";
  TRunError error = ExpectRaised([&] { OpenOutput(folder + "/absent"); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
  EXPECT_EQ(error.detail, "cannot create '" + folder + "/absent': Access denied");
  CommitOutputs();
  EXPECT_EQ(ReadText(folder + "/existing"), "new");
}

// The longest name a file may have still gets a temporary of a valid name.
TEST_F(StagedOutputTest, LongestNameIsStagedAndPutInPlace) {
  const std::string name = dir / std::string(255, 'n');
  Write(name, "whole");
  const std::vector<std::string> staged = StagedTemporaries(dir.path());
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_LE(staged[0].size(), 255u);
  CommitOutputs();
  EXPECT_EQ(ReadText(name), "whole");
}

TEST_F(StagedOutputTest, CheckOutputNameRefusesFoldersAndLinksToThem) {
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "link-to-folder").c_str()), 0);
  for (const char* name : {"folder", "link-to-folder"}) {
    SCOPED_TRACE(name);
    const std::string path = dir / name;
    const std::string before = EntryState(path);
    TRunError error = ExpectRaised([&] { CheckOutputName(path); });
    EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
    EXPECT_EQ(error.detail, "cannot create '" + path + "', a directory of that name is in the way: Access denied");
    EXPECT_EQ(EntryState(path), before);
  }

  WriteText(dir / "file", "x");
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  testsupport::TCatchFatal catching;
  for (const std::string& path : {dir / "absent", dir / "file", dir / "link-to-file", dir / "dangling",
                                  dir / "fifo", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const std::string before = EntryState(path);
    EXPECT_NO_THROW(CheckOutputName(path));
    EXPECT_EQ(EntryState(path), before);
  }
}

// In a child process that stages an output over an existing file and then
// receives `signal_number`, after setting it to be ignored first when
// `ignored`. The child's wait status.
int StageAndSignal(const std::string& name, int signal_number, bool ignored) {
  const pid_t child = fork();
  if (child == 0) {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    if (ignored) std::signal(signal_number, SIG_IGN);
    InstallOutputSignalHandlers();
    const int fd = OpenOutput(name);
    if (fd < 0 || write(fd, "partial", 7) != 7) _exit(3);
    raise(signal_number);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(StagedOutputTest, TerminatingSignalRemovesTheTemporariesAndEndsTheProcess) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    WriteText(dir / "output", "earlier");
    const std::string before = EntryState(dir / "output");
    const int status = StageAndSignal(dir / "output", signal_number, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "wait status " << status;
    EXPECT_EQ(EntryState(dir / "output"), before);
    EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  }
}

// A signal that the process started with ignored (as under nohup) stays
// ignored: the run goes on with its temporary in place.
TEST_F(StagedOutputTest, SignalIgnoredAtTheStartStaysIgnored) {
  const int status = StageAndSignal(dir / "output", SIGHUP, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(StagedTemporaries(dir.path()).size(), 1u);
}

}  // namespace
}  // namespace vomesh
