// Staged outputs: a regular or absent name is written to a hidden temporary
// beside it and changes only when the temporaries are renamed over their
// names, in the order they were prepared; discarding and the terminating
// signals leave every name as it was, and a failed rename puts back the
// names already replaced. Names that cannot be produced (immutable,
// append-only, two names of one file) are refused before anything is
// created. A replacement keeps the old file's mode, owner and group. Links,
// devices, FIFOs and mounted files are written in place, and so is an
// existing file in a folder that refuses new files. A folder, or a link to
// one, is refused by name before anything is opened.
#include "services/staged_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/staged_output_platform.hpp"
#include "support/exported_files.hpp"
#include "support/linux_refinements.hpp"
#include "support/output_state.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::EntryState;
using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::NO_NAMES;
using testsupport::ReadText;
using testsupport::StagedTemporaries;
using testsupport::TTempDir;
using testsupport::WriteText;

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

// A rename that fails partway through the commit puts back every name
// already replaced (the new name "first" is removed again), removes every
// temporary and kept old file, and ends the run with the failure. The
// faults come after the names were prepared: a directory swapped in, or the
// immutable flag set on the file.
TEST_F(StagedOutputTest, FailedRenamePutsBackEveryNameAlreadyReplaced) {
  enum class TFault { DIRECTORY, IMMUTABLE };
  struct TCase {
    const char* failing;
    TFault fault;
    const char* message;
  } cases[] = {
      {"first", TFault::DIRECTORY, "Access denied (Is a directory)"},
      {"second", TFault::DIRECTORY, "Access denied (Is a directory)"},
      {"third", TFault::DIRECTORY, "Access denied (Is a directory)"},
      {"second", TFault::IMMUTABLE, "Access denied"},
      {"third", TFault::IMMUTABLE, "Access denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.failing) + (c.fault == TFault::DIRECTORY ? ", directory" : ", immutable"));
    TTempDir case_dir;
    const std::vector<std::string> names = {case_dir / "first", case_dir / "second", case_dir / "third"};
    WriteText(names[1], "old second");
    WriteText(names[2], "old third");
    PrepareOutputs(names);
    for (const std::string& name : names) Write(name, "new " + name);
    const std::string failing = case_dir / c.failing;
    std::unique_ptr<testsupport::TInodeFlag> immutable;
    if (c.fault == TFault::DIRECTORY) {
      ASSERT_TRUE(unlink(failing.c_str()) == 0 || errno == ENOENT);
      ASSERT_EQ(mkdir(failing.c_str(), 0755), 0);
    } else {
      immutable = std::make_unique<testsupport::TInodeFlag>(failing, FS_IMMUTABLE_FL);
      if (!immutable->Set()) GTEST_SKIP() << "this file system has no immutable files";
    }
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(EntryState(name));

    TRunError error = ExpectRaised([] { CommitOutputs(); });
    EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
    EXPECT_EQ(error.detail, "replacing '" + failing + "': " + c.message);
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(EntryState(names[i]), before[i]) << names[i];
    EXPECT_EQ(StagedTemporaries(case_dir.path()), NO_NAMES);
    DiscardOutputs();
  }
}

// Races at the commit. After the outputs are written, an entry takes one
// output's place (a link or a FIFO swapped in), or the folder of every output
// is renamed; a later rename then fails. The rollback puts back what each
// name held just before the commit, the swapped-in entry included, and
// leaves no temporary, in the folder wherever it now is.
TEST_F(StagedOutputTest, RollbackPutsBackWhatTookANameDuringTheRun) {
  enum class TSwap { LINK, FIFO, FOLDER_RENAMED };
  struct TCase {
    const char* what;
    const char* swapped;  // the name an entry is swapped in for
    TSwap swap;
  } cases[] = {
      {"link for a new name", "first", TSwap::LINK},     {"link for an old file", "second", TSwap::LINK},
      {"FIFO for an old file", "second", TSwap::FIFO},   {"FIFO for a new name", "first", TSwap::FIFO},
      {"the folder renamed", "", TSwap::FOLDER_RENAMED},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir case_dir;
    const std::string folder = case_dir / "sub";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::vector<std::string> names = {folder + "/first", folder + "/second", folder + "/third"};
    WriteText(names[1], "old second");
    WriteText(names[2], "old third");
    PrepareOutputs(names);
    for (const std::string& name : names) Write(name, "new " + name);
    std::string now_in = folder;
    if (c.swap == TSwap::FOLDER_RENAMED) {
      now_in = case_dir / "moved";
      ASSERT_EQ(rename(folder.c_str(), now_in.c_str()), 0);
    } else {
      const std::string swapped = folder + "/" + c.swapped;
      ASSERT_TRUE(unlink(swapped.c_str()) == 0 || errno == ENOENT);
      if (c.swap == TSwap::LINK) {
        ASSERT_EQ(symlink("somewhere", swapped.c_str()), 0);
      } else {
        ASSERT_EQ(mkfifo(swapped.c_str(), 0644), 0);
      }
      // The last rename fails: a folder takes the third name.
      ASSERT_EQ(unlink(names[2].c_str()), 0);
      ASSERT_EQ(mkdir(names[2].c_str(), 0755), 0);
    }
    std::vector<std::string> before;
    for (const char* name : {"first", "second", "third"}) before.push_back(EntryState(now_in + "/" + name));

    TRunError error = ExpectRaised([] { CommitOutputs(); });
    EXPECT_NE(error.detail.find("replacing '" + folder + "/"), std::string::npos) << error.detail;
    EXPECT_EQ(error.detail.find("not put back"), std::string::npos) << error.detail;
    DiscardOutputs();
    std::vector<std::string> after;
    for (const char* name : {"first", "second", "third"}) after.push_back(EntryState(now_in + "/" + name));
    EXPECT_EQ(after, before);
    EXPECT_EQ(StagedTemporaries(now_in), NO_NAMES);
  }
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

// A link to a regular file keeps being a link, and the file at its end is
// replaced whole: staged beside that file (in another folder here), and
// changed only by the commit. Devices and FIFOs are written through at once,
// and stay what they are; nothing is staged for them.
TEST_F(StagedOutputTest, LinksDevicesAndFifosAreWrittenInPlace) {
  // A link to a file in another folder, through a second link.
  TTempDir assets;
  WriteText(assets / "target", "old");
  ASSERT_EQ(symlink((assets / "target").c_str(), (dir / "hop").c_str()), 0);
  ASSERT_EQ(symlink("hop", (dir / "link").c_str()), 0);
  Write(dir / "link", "new");
  EXPECT_EQ(ReadText(assets / "target"), "old");
  EXPECT_EQ(StagedTemporaries(assets.path()).size(), 1u);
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
  EXPECT_EQ(ReadText(assets / "target"), "new");
  EXPECT_EQ(StagedTemporaries(assets.path()), NO_NAMES);
  EXPECT_EQ(EntryState(dir / "null"), null_before);
  EXPECT_EQ(EntryState(dir / "fifo"), fifo_before);
}

// The immutable attribute makes a folder refuse new files to every process,
// root included; a file already in it can still be written.
TEST_F(StagedOutputTest, FolderThatRefusesNewFilesGetsAnExistingFileWrittenInPlace) {
  const std::string folder = dir / "refusing";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  WriteText(folder + "/existing", "old contents");
  const ino_t existing_inode = InodeOf(folder + "/existing");
  testsupport::TInodeFlag immutable(folder, FS_IMMUTABLE_FL);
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
  for (const std::string& path :
       {dir / "absent", dir / "file", dir / "link-to-file", dir / "dangling", dir / "fifo", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const std::string before = EntryState(path);
    EXPECT_NO_THROW(CheckOutputName(path));
    EXPECT_EQ(EntryState(path), before);
  }
}

// Names that cannot be produced end the run before anything is created or
// written: every name as it was, no temporary. The earlier names of the
// list were prepared by then.
TEST_F(StagedOutputTest, PrepareRefusesWhatCannotBeProducedAndChangesNothing) {
  struct TCase {
    const char* what;
    int flag;             // an inode flag set on "output", or 0
    const char* link_to;  // "output" made a link to this name of the folder, or null
    bool hard_link;
    const char* detail;
  } cases[] = {
      {"immutable", FS_IMMUTABLE_FL, nullptr, false, "cannot create '@output': Access denied"},
      {"append-only", FS_APPEND_FL, nullptr, false, "cannot create '@output': Access denied"},
      {"link to an earlier output", 0, "earlier", false,
       "cannot create '@output', the same file as '@earlier': Access denied"},
      {"hard link of an earlier output", 0, "earlier", true,
       "cannot create '@output', the same file as '@earlier': Access denied"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir case_dir;
    const std::string earlier = case_dir / "earlier";
    const std::string output = case_dir / "output";
    WriteText(earlier, "old earlier");
    if (c.link_to == nullptr) {
      WriteText(output, "old output");
    } else if (c.hard_link) {
      ASSERT_EQ(link((case_dir / c.link_to).c_str(), output.c_str()), 0);
    } else {
      ASSERT_EQ(symlink(c.link_to, output.c_str()), 0);
    }
    // Linux only: the portable build cannot read the flags.
    if (c.flag != 0 && !testsupport::LINUX_REFINEMENTS) continue;
    testsupport::TInodeFlag flag(output, c.flag);
    if (c.flag != 0 && !flag.Set()) GTEST_SKIP() << "this file system has no inode flags";
    const std::string earlier_before = EntryState(earlier);
    const std::string output_before = EntryState(output);

    TRunError error = ExpectRaised([&] { PrepareOutputs({case_dir / "absent", earlier, output}); });
    std::string detail = c.detail;
    for (std::string::size_type at; (at = detail.find('@')) != std::string::npos;)
      detail.replace(at, 1, case_dir.path() + "/");
    EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
    EXPECT_EQ(error.detail, detail);
    EXPECT_EQ(EntryState(earlier), earlier_before);
    EXPECT_EQ(EntryState(output), output_before);
    EXPECT_FALSE(FileExists(case_dir / "absent"));
    EXPECT_EQ(StagedTemporaries(case_dir.path()), NO_NAMES);
    DiscardOutputs();
  }
}

// Any number of names may reach a device.
TEST_F(StagedOutputTest, SeveralNamesMayReachOneDevice) {
  ASSERT_EQ(symlink("/dev/null", (dir / "first").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "second").c_str()), 0);
  testsupport::TCatchFatal catching;
  EXPECT_NO_THROW(PrepareOutputs({dir / "first", dir / "second", "/dev/null"}));
  Write(dir / "first", "gone");
  Write(dir / "second", "gone");
  Write("/dev/null", "gone");
  CommitOutputs();
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// A prepared name that is never opened keeps its file at the commit.
TEST_F(StagedOutputTest, PreparedNameNeverOpenedKeepsItsFile) {
  WriteText(dir / "unused", "old");
  const std::string unused_before = EntryState(dir / "unused");
  PrepareOutputs({dir / "used", dir / "unused"});
  Write(dir / "used", "new");
  CommitOutputs();
  EXPECT_EQ(ReadText(dir / "used"), "new");
  EXPECT_EQ(EntryState(dir / "unused"), unused_before);
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

uid_t OwnerOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_uid : 0;
}

gid_t GroupOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_gid : 0;
}

// A replaced file keeps its permission bits, and its owner and group where
// the run may set them (root may); whatever the umask. Set-user-ID and
// set-group-ID belonged to the old content: the new one has neither. Another
// hard link of the old file keeps the old bytes.
TEST_F(StagedOutputTest, ReplacementKeepsModeOwnerAndGroup) {
  constexpr uid_t NOBODY = 65534;
  const mode_t previous = umask(022);
  for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}, mode_t{0666}, mode_t{04755},
                      mode_t{02750}, mode_t{06755}}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const std::string name = dir / ("output" + std::to_string(mode));
    WriteText(name, "old");
    ASSERT_EQ(chmod(name.c_str(), mode), 0);
    const bool root = geteuid() == 0;
    // Only root replaces a file that is read-only for it.
    if (!root && (mode & 0200) == 0) continue;
    if (root) {
      ASSERT_EQ(chown(name.c_str(), NOBODY, NOBODY), 0);
    }
    const uid_t owner = OwnerOf(name);
    const gid_t group = GroupOf(name);
    ASSERT_EQ(link(name.c_str(), (name + ".other").c_str()), 0);
    Write(name, "new");
    CommitOutputs();
    EXPECT_EQ(ReadText(name), "new");
    EXPECT_EQ(ModeOf(name), mode & 0777);
    EXPECT_EQ(OwnerOf(name), owner);
    EXPECT_EQ(GroupOf(name), group);
    EXPECT_EQ(ReadText(name + ".other"), "old");
  }
  umask(previous);
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
}

// A file mounted over an output name cannot be renamed over: it is written
// through in place and the mount stays, while an output beside it is
// replaced as usual in the same commit.
TEST_F(StagedOutputTest, MountedFileIsWrittenInPlace) {
  if (!testsupport::LINUX_REFINEMENTS) GTEST_SKIP() << "Linux only: a mount on the same file system needs statx";
  WriteText(dir / "source", "old source");
  WriteText(dir / "output", "old output");
  WriteText(dir / "beside", "old beside");
  const ino_t beside_inode = InodeOf(dir / "beside");
  if (mount((dir / "source").c_str(), (dir / "output").c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
  }
  Write(dir / "output", "new");
  Write(dir / "beside", "new beside");
  CommitOutputs();
  EXPECT_EQ(ReadText(dir / "output"), "new");
  EXPECT_EQ(ReadText(dir / "beside"), "new beside");
  EXPECT_NE(InodeOf(dir / "beside"), beside_inode) << "replaced, not written in place";
  EXPECT_EQ(StagedTemporaries(dir.path()), NO_NAMES);
  ASSERT_EQ(umount2((dir / "output").c_str(), MNT_DETACH), 0);
  EXPECT_EQ(ReadText(dir / "source"), "new");
  EXPECT_EQ(ReadText(dir / "output"), "old output");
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

// The old file kept during a commit is locked as the run's own; a copy that
// another run's clean-up removed before the lock counts as gone, so that the
// commit makes another rather than naming one that is not there.
TEST_F(StagedOutputTest, KeptCopyIsLockedOrCountsAsGone) {
  bool gone = false;
  EXPECT_LT(MarkKeptInUse(dir / ".absent.vomesh-1-2.old", gone), 0);
  EXPECT_TRUE(gone);

  WriteText(dir / ".there.vomesh-1-2.old", "old");
  const int kept = MarkKeptInUse(dir / ".there.vomesh-1-2.old", gone);
  EXPECT_GE(kept, 0);
  EXPECT_FALSE(gone);
  const int other = open((dir / ".there.vomesh-1-2.old").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
  if (kept >= 0) close(kept);
}

}  // namespace
}  // namespace vomesh
