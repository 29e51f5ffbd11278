// What the output names of a folder hold, for the tests of runs that must
// replace all three outputs or leave every one as it was: each name's entry
// described in words (kind, inode, size and hash of a file's bytes, a link's
// target, a folder's entry count), so that a failed comparison shows what
// changed. A run that writes a file in place keeps its inode; a run that
// replaces it gives it a new one. And the inode flags that make a file or a
// folder refuse changes, set for the life of an object.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/test_support.hpp"

namespace testsupport {

// One description per output name, in OUTPUT_NAMES order.
std::vector<std::string> OutputState(const std::string& dir);

// The description of one entry of any name.
std::string EntryState(const std::string& path);

// Whether the folder `dir` is as a failed export must leave it: its outputs
// as `before` (OutputState) and no staged temporary beside them.
::testing::AssertionResult ChangedNothing(const std::string& dir, const std::vector<std::string>& before);

// Whether `run` ended as a failed run must (EndedFatally, with
// `class_and_message` and `detail`) and left `dir` as `before`
// (ChangedNothing).
::testing::AssertionResult FailedRunChangedNothing(const TRunResult& run, std::string_view class_and_message,
                                                   std::string_view detail, const std::string& dir,
                                                   const std::vector<std::string>& before);

// Converts the earlier level (3 x 2 cells, other textures than the levels
// that the tests convert after it) in `dir`, so that the folder holds outputs
// that a later run's own would differ from, and returns their state. Fails
// the test when that run does not complete.
std::vector<std::string> ExportEarlierLevel(const std::string& dir);

// Sets an inode flag (FS_IMMUTABLE_FL, FS_APPEND_FL) on the file or folder
// `path` and clears it again at the end, so that no test leaves behind a
// file that cannot be removed. Set() is false where the file system has no
// such flags.
class TInodeFlag {
 public:
  TInodeFlag(const std::string& path, int flag);
  ~TInodeFlag();
  TInodeFlag(const TInodeFlag&) = delete;
  TInodeFlag& operator=(const TInodeFlag&) = delete;
  bool Set() const { return set_; }

 private:
  bool Change(bool on);
  std::string path_;
  int flag_;
  bool set_ = false;
};

}  // namespace testsupport
