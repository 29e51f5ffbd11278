/*
 * Turns a folder's output names into comparable text lines. Each line names the entry's kind and
 * inode, and adds a file's size and hash, a link's target or a folder's entry count.
 * ChangedNothing compares those lines with an earlier snapshot, looks for leftover staged
 * temporaries, and lists every difference in its failure message. FailedRunChangedNothing adds the
 * check of how the run ended. TInodeFlag sets a flag through FS_IOC_GETFLAGS/FS_IOC_SETFLAGS when
 * built and clears it when destroyed, and only if setting it worked.
 */
#include "support/output_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/exported_files.hpp"
#include "support/level_fixtures.hpp"
#include "support/test_support.hpp"

namespace testsupport {
namespace {

// Returns -1 when the folder cannot be opened; the "." and ".." entries are not counted.
int EntryCount(const std::string& dir) {
  int count = 0;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return -1;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(folder);
  return count;
}

}  // namespace

std::string EntryState(const std::string& path) {
  struct stat info;
  // lstat describes a link itself rather than its target; any failure, not only a missing name,
  // reads as "absent".
  if (lstat(path.c_str(), &info) != 0) return "absent";
  const std::string inode = ", inode " + std::to_string(info.st_ino);
  if (S_ISREG(info.st_mode)) {
    // Sixteen hex digits plus the terminating NUL.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(FileHash(path)));
    return "file" + inode + ", " + std::to_string(info.st_size) + " bytes, hash " + hash;
  }
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    // readlink does not add a NUL, so only n bytes are used; on error the target shows as empty,
    // and a target longer than the buffer is cut.
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return "link to " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0) + inode;
  }
  if (S_ISDIR(info.st_mode)) return "folder" + inode + ", " + std::to_string(EntryCount(path)) + " entries";
  if (S_ISFIFO(info.st_mode)) return "FIFO" + inode;
  return "other kind" + inode;
}

std::vector<std::string> OutputState(const std::string& dir) {
  std::vector<std::string> state;
  // The OUTPUT_NAMES order makes two snapshots comparable index by index.
  for (const char* name : OUTPUT_NAMES) state.push_back(std::string(name) + ": " + EntryState(dir + "/" + name));
  return state;
}

::testing::AssertionResult ChangedNothing(const std::string& dir, const std::vector<std::string>& before) {
  const std::vector<std::string> now = OutputState(dir);
  const std::vector<std::string> temporaries = StagedTemporaries(dir);
  if (now == before && temporaries.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  // Every differing index is reported, not only the first; an index past the end of `before` shows
  // as "(nothing)".
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (i >= before.size() || now[i] != before[i])
      result << "changed: " << (i < before.size() ? before[i] : "(nothing)") << "\n     now " << now[i] << "\n";
  }
  for (const std::string& name : temporaries) result << "staged temporary left: " << name << "\n";
  return result;
}

::testing::AssertionResult FailedRunChangedNothing(const TRunResult& run, std::string_view class_and_message,
                                                   std::string_view detail, const std::string& dir,
                                                   const std::vector<std::string>& before) {
  // Both checks run before either result is used, so a failure reports the end of the run and the
  // folder's state together.
  const ::testing::AssertionResult ended = EndedFatally(run, class_and_message, detail);
  const ::testing::AssertionResult unchanged = ChangedNothing(dir, before);
  if (ended && unchanged) return ::testing::AssertionSuccess();
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  if (!ended) result << ended.message() << "\n";
  if (!unchanged) result << unchanged.message();
  return result;
}

std::vector<std::string> ExportEarlierLevel(const std::string& dir) {
  // The inputs go in a folder of their own, removed on return, so that `dir` receives only the
  // outputs.
  TTempDir inputs;
  const TLevelFiles files = WriteLevel(inputs.path(), DistinctCellsLevel(3, 2, 3),
                                       {DistinctTexture(7), DistinctTexture(8), DistinctTexture(9)}, {2, 1, 0});
  const TRunResult run = RunVomesh(ProgramArgs(files), dir);
  EXPECT_EQ(run.exit_status, 0) << "the earlier level did not convert: " << run.out << run.err;
  return OutputState(dir);
}

// set_ records whether the flag really went on, so the destructor clears only a flag this object
// set.
TInodeFlag::TInodeFlag(const std::string& path, int flag) : path_(path), flag_(flag) { set_ = Change(true); }

TInodeFlag::~TInodeFlag() {
  if (set_) Change(false);
}

bool TInodeFlag::Change(bool on) {
  // A read-only open is enough for these ioctls and also works on a folder.
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    // Read, change, write: the file's other flags are kept.
    flags = on ? (flags | flag_) : (flags & ~flag_);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return done;
}

}  // namespace testsupport
