// The portable part of the staged outputs (see staged_output.hpp): the checks
// that look at the output names together, the temporaries' names, the table
// of prepared outputs, opening, the commit and its undoing, and the removal
// of the temporaries. The platforms decide how each name is written and give
// the file operations (staged_output_platform.hpp).
#include "services/staged_output.hpp"

#include <csignal>
#include <cstddef>
#include <optional>

#include "services/descriptor_io.hpp"
#include "services/fatal_error.hpp"
#include "services/file_error.hpp"
#include "services/file_identity.hpp"
#include "services/path_names.hpp"
#include "services/staged_names.hpp"
#include "services/staged_output_platform.hpp"

namespace vomesh {
namespace {

// A run prepares three outputs; room for a few more.
constexpr int MAX_OUTPUTS = 8;

// One prepared output name.
struct TOutput {
  std::string name;
  // The file the staged temporary replaces: the name itself, or the regular
  // file at the end of the name's chain of links, which stays a link.
  std::string target;
  // The staged temporary; empty when the name is written in place.
  std::string temp;
  bool handed_out = false;
};

// The prepared outputs, in the order of preparation. Entries change only
// while stopping is held back, so the stop handler, which reads the volatile
// arrays and output_count, never sees one half made. An entry's staged_temp
// is null once its temporary is renamed or removed, and for a name written in
// place; staged_entry is the temporary's name in its folder, whose handle is
// staged_folder (-1 where the platform removes by name). prepared_handle is
// the handle opened while preparing, until OpenOutput hands it out; -1 for a
// name that OpenOutput opens itself (a device, a FIFO, a link). in_use_handle
// marks the temporary as a live run's until the run ends or commits.
TOutput outputs[MAX_OUTPUTS];
const char* volatile staged_temp[MAX_OUTPUTS];
const char* volatile staged_entry[MAX_OUTPUTS];
volatile int staged_folder[MAX_OUTPUTS];
volatile int prepared_handle[MAX_OUTPUTS];
volatile int in_use_handle[MAX_OUTPUTS];
volatile std::sig_atomic_t output_count = 0;

// Holds stopping back for its lifetime.
class TStoppingHeld {
 public:
  TStoppingHeld() { HoldStopping(); }
  ~TStoppingHeld() { ReleaseStopping(); }
  TStoppingHeld(const TStoppingHeld&) = delete;
  TStoppingHeld& operator=(const TStoppingHeld&) = delete;
};

// A name for a temporary beside `name` that no other run picks (hidden on
// POSIX; staged_names.hpp): marked with this process and a number drawn from
// the clock and the try.
std::string TemporaryName(const std::string& name, std::uint64_t attempt, TStagedKind kind) {
  return std::string(FolderPart(name)) +
         StagedFileName(FinalComponent(name), kind, ProcessNumber(), ClockCount(), attempt);
}

void DiscardOutputsOnFatalEnd() { DiscardOutputs(); }

// Whether name i of those that `name_at` gives is the first in its folder:
// for the work done once per folder.
template <typename TNameAt>
bool FirstInItsFolder(std::size_t i, TNameAt name_at) {
  for (std::size_t j = 0; j < i; ++j) {
    if (FolderPart(name_at(j)) == FolderPart(name_at(i))) return false;
  }
  return true;
}

// Enters a prepared output in the table, with stopping held back by the
// caller. A failed run removes the temporaries and closes the handles.
void Enter(const std::string& name, const std::string& target, const std::string& temp, int handle, int in_use) {
  const int i = output_count;
  outputs[i].name = name;
  outputs[i].target = target;
  outputs[i].temp = temp;
  outputs[i].handed_out = false;
  staged_temp[i] = temp.empty() ? nullptr : outputs[i].temp.c_str();
  staged_entry[i] = temp.empty() ? nullptr : outputs[i].temp.c_str() + FolderPart(outputs[i].temp).size();
  staged_folder[i] = temp.empty() ? -1 : OpenFolderOf(temp);
  prepared_handle[i] = handle;
  in_use_handle[i] = in_use;
  output_count = i + 1;
  AtFatalEnd(DiscardOutputsOnFatalEnd);
}

// The table's entry of a name that OpenOutput has not yet handed out.
int PreparedEntry(const std::string& name) {
  TStoppingHeld held;
  for (int i = 0; i < output_count; ++i) {
    if (!outputs[i].handed_out && outputs[i].name == name) return i;
  }
  return -1;
}

// Removes output i's temporary through its folder, once.
void RemoveTemporaryOf(int i) noexcept {
  if (staged_temp[i] != nullptr) RemoveInFolder(staged_folder[i], staged_entry[i], staged_temp[i]);
  staged_temp[i] = nullptr;
}

// Closes the handles of entry i that outlive its file's writing.
void ReleaseHandlesOf(int i) noexcept {
  for (volatile int* handle : {&prepared_handle[i], &in_use_handle[i], &staged_folder[i]}) {
    if (*handle >= 0) CloseQuietly(*handle);
    *handle = -1;
  }
}

// How the old file of a staged name is kept during the commit.
enum class TKept { NOTHING, LINKED, MOVED_ASIDE };

// What the commit did to one staged name, for finishing or undoing it.
struct TCommitStep {
  TKept kept_how = TKept::NOTHING;
  std::string kept;      // the old file's temporary name
  int kept_in_use = -1;  // marks the kept copy as this run's
  bool changed = false;  // the name no longer holds its old file
};

// Keeps the old file `name` as a hard link under a temporary name, marked as
// this run's; false where the file system (or, on Linux, the kernel's link
// protection) refuses.
bool LinkAside(const std::string& name, TCommitStep& step) {
  for (std::uint64_t attempt = 0; attempt < STAGED_NAME_TRIES; ++attempt) {
    step.kept = TemporaryName(name, attempt + STAGED_NAME_TRIES, TStagedKind::KEPT);
    if (!LinkFile(name, step.kept)) {
      if (!NameTaken(LastPlatformError())) break;
      continue;
    }
    bool gone = false;
    step.kept_in_use = MarkKeptInUse(step.kept, gone);
    if (!gone) return true;
  }
  step.kept.clear();
  return false;
}

// Moves the old file `name` to a new temporary name; false, with the
// platform's code, when it cannot be moved.
bool MoveAside(const std::string& name, std::string& kept) {
  for (std::uint64_t attempt = 0; attempt < STAGED_NAME_TRIES; ++attempt) {
    kept = TemporaryName(name, attempt + 2 * STAGED_NAME_TRIES, TStagedKind::KEPT);
    if (RenameNoReplace(name, kept)) return true;
    if (!NameTaken(LastPlatformError())) break;
  }
  return false;
}

// A staged output that was prepared but never written keeps its name's file.
bool DropUnwritten(int i) {
  if (outputs[i].handed_out) return false;
  RemoveTemporaryOf(i);
  return true;
}

// Keeps the old file of output i reachable under a temporary name until
// every rename has succeeded: a hard link now, or where none can be made, a
// move aside just before its replacement.
void KeepOldFile(int i, TCommitStep& step) {
  if (!HoldsOldFile(outputs[i].target)) return;
  step.kept_how = LinkAside(outputs[i].target, step) ? TKept::LINKED : TKept::MOVED_ASIDE;
}

// Renames output i's temporary over its name; false, with the platform's
// code, when the name cannot be replaced.
bool ReplaceName(int i, TCommitStep& step) {
  if (step.kept_how == TKept::MOVED_ASIDE) {
    if (!MoveAside(outputs[i].target, step.kept)) {
      step.kept_how = TKept::NOTHING;
      return false;
    }
    step.changed = true;
  }
  if (!RenameOver(outputs[i].temp, outputs[i].target)) return false;
  step.changed = true;
  staged_temp[i] = nullptr;
  return true;
}

// Gives output i's name back what it held before the commit: its kept old
// entry, or no entry where it had none. False when the kept entry cannot be
// renamed back; it then stays under its temporary name.
bool PutBack(int i, const TCommitStep& step) {
  if (!step.changed) return true;
  if (step.kept_how == TKept::NOTHING) {
    RemoveFile(outputs[i].target.c_str());
    return true;
  }
  return RenameOver(step.kept, outputs[i].target);
}

// Removes the kept copy of a name whose old file is no longer needed: every
// rename succeeded, or the name was never changed and still holds it.
void RemoveKeptCopy(int i, const TCommitStep& step) {
  if (step.kept_how != TKept::NOTHING) {
    RemoveInFolder(staged_folder[i], step.kept.c_str() + FolderPart(step.kept).size(), step.kept.c_str());
  }
}

// The names that a rollback could not put back, and where their old files
// are: "; 'a' not put back, its old file is '.a.vomesh-1-2.old'".
std::string NotPutBackNote(const std::vector<int>& names, const TCommitStep steps[]) {
  std::string note;
  for (int i : names) {
    note += "; " + Quoted(outputs[i].name) + " not put back, its old file is " + Quoted(steps[i].kept);
  }
  return note;
}

}  // namespace

void CheckOutputName(const std::string& name) {
  if (IsFolder(name)) {
    RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(name) + ", a directory of that name is in the way");
  }
}

void PrepareOutputs(const std::vector<std::string>& names) {
  OutputsPending();
  for (const std::string& name : names) CheckOutputName(name);
  // Two names that lead to one file (a link, a hard link, a chain of links,
  // dangling or not) would have the later output overwrite or replace the
  // earlier one. A device takes any number.
  std::vector<std::optional<TOutputPlace>> places;
  for (const std::string& name : names) {
    places.push_back(ReachesDevice(name) ? std::nullopt : PlaceOf(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (places[i] && places[i] == places[j]) {
        RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(names[i]) + ", the same file as " + Quoted(names[j]));
      }
    }
  }
  // What killed runs left beside these names goes before this run adds its
  // own, once per folder.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!FirstInItsFolder(i, [&names](std::size_t k) -> const std::string& { return names[k]; })) continue;
    // Under the folder's lock: never while another run commits there.
    const int lock = LockFolderOf(names[i]);
    RemoveLeftovers(names[i], TLeftovers::DEAD_RUNS);
    ReleaseFolder(lock);
  }
  for (const std::string& name : names) {
    if (output_count >= MAX_OUTPUTS) RaiseError(ERR_TOO_MANY_OPEN_FILES, "cannot create " + Quoted(name));
    PrepareOutput(name);
  }
}

TStaged Stage(const std::string& name, bool replaces, const std::string& target) {
  TStaged staged;
  for (std::uint64_t attempt = 0;; ++attempt) {
    staged.temp = TemporaryName(target, attempt, TStagedKind::TEMPORARY);
    {
      TStoppingHeld held;
      int in_use = -1;
      staged.handle = CreateTemporary(staged.temp, replaces, in_use);
      staged.create_error = staged.handle < 0 ? LastPlatformError() : 0;
      if (staged.handle >= 0) Enter(name, target, staged.temp, staged.handle, in_use);
    }
    if (staged.handle >= 0 || !NameTaken(staged.create_error) || attempt + 1 >= STAGED_NAME_TRIES) {
      return staged;
    }
  }
}

void EnterInPlace(const std::string& name, int handle) {
  TStoppingHeld held;
  Enter(name, name, std::string(), handle, -1);
}

void RaiseCannotCreate(const std::string& name, int platform_error) {
  RaisePlatformError(OpenErrorCode(name, platform_error), platform_error, "cannot create " + Quoted(name));
}

namespace {

// The folder part of `name` as a message shows it: without its closing
// separator ("/proc/self"), "." for the current folder; a root ("/", a
// drive's root or a bare drive on Windows) stays whole.
std::string ShownFolder(const std::string& name) {
  const std::string_view folder = FolderPart(name);
  if (folder.empty()) return ".";
  const std::string_view trimmed = folder.substr(0, folder.size() - 1);
  if (folder.back() == ':' || FinalComponent(trimmed).empty()) return std::string(folder);
  return std::string(trimmed);
}

}  // namespace

void RaiseCannotStage(const std::string& name, const std::string& temp, int platform_error) {
  RaisePlatformErrorInWords(OpenErrorCode(temp, platform_error), platform_error,
                            "cannot create a temporary file in " + Quoted(ShownFolder(temp)) + " for " + Quoted(name));
}

int OpenOutput(const std::string& name) {
  int i = PreparedEntry(name);
  if (i < 0) {
    PrepareOutputs({name});
    i = PreparedEntry(name);
  }
  int handle;
  {
    TStoppingHeld held;
    outputs[i].handed_out = true;
    handle = prepared_handle[i];
    prepared_handle[i] = -1;
  }
  const bool in_place = outputs[i].temp.empty();
  if (handle < 0) {
    // A name not opened ahead (a device, a FIFO, a link): opened only now, so
    // that nothing reads a device or waits for a FIFO's reader before then.
    handle = OpenInPlace(name);
    if (handle < 0) RaiseCannotCreate(name, LastPlatformError());
  } else if (in_place && !EmptyInPlace(handle)) {
    // A file written in place starts empty.
    const int empty_error = LastPlatformError();
    CloseQuietly(handle);
    RaiseCannotCreate(name, empty_error);
  }
  return handle;
}

namespace {

// The folder locks of one commit: one per folder of the outputs, taken in
// the order of the outputs and released together.
class TFolderLocks {
 public:
  explicit TFolderLocks(int n) {
    for (int i = 0; i < n; ++i) {
      if (FirstInItsFolder(static_cast<std::size_t>(i),
                           [](std::size_t k) -> const std::string& { return outputs[k].target; })) {
        handles_[count_++] = LockFolderOf(outputs[i].target);
      }
    }
  }
  ~TFolderLocks() {
    for (int i = 0; i < count_; ++i) ReleaseFolder(handles_[i]);
  }
  TFolderLocks(const TFolderLocks&) = delete;
  TFolderLocks& operator=(const TFolderLocks&) = delete;

 private:
  int handles_[MAX_OUTPUTS] = {};
  int count_ = 0;
};

}  // namespace

void CommitOutputs() {
  // Runs that write into one folder commit one after another, the clean-up
  // after the renames included, so that the outputs in a folder are always
  // one run's set. The lock is taken before stopping is held back: a stop
  // still ends a run that waits for it.
  TFolderLocks locks(output_count);
  int failed = -1;
  int rename_error = 0;
  std::string operation;
  bool replaced[MAX_OUTPUTS] = {};
  int n = 0;
  {
    // A stop waits until every name is replaced or put back; it then finds
    // no temporary to remove but those never used.
    TStoppingHeld held;
    n = output_count;
    TCommitStep steps[MAX_OUTPUTS];
    // A name that another process holds fails the commit before any name
    // changes, and before its old file gets a kept copy that the holder
    // would keep from being removed.
    for (int i = 0; i < n && failed < 0; ++i) {
      if (staged_temp[i] == nullptr || DropUnwritten(i)) continue;
      if (!Replaceable(outputs[i].target)) {
        rename_error = LastPlatformError();
        failed = i;
      } else {
        KeepOldFile(i, steps[i]);
      }
    }
    for (int i = 0; i < n && failed < 0; ++i) {
      if (staged_temp[i] != nullptr && !ReplaceName(i, steps[i])) {
        rename_error = LastPlatformError();
        failed = i;
      }
    }
    // From the last rename on, every output is in place: whatever fails
    // after it (an allocation, a signal let through below) must not end
    // with the status that says every name is as it was. Nothing between
    // the rename and this mark allocates.
    if (failed < 0) OutputsWritten();
    // Success: the kept old files go. Failure: every changed name gets its
    // old entry back, last changed first, and the kept copies of the names
    // not changed go.
    std::vector<int> not_put_back;
    for (int i = n - 1; i >= 0; --i) {
      if (failed >= 0 && steps[i].changed) {
        if (!PutBack(i, steps[i])) not_put_back.push_back(i);
      } else {
        RemoveKeptCopy(i, steps[i]);
      }
      if (steps[i].kept_in_use >= 0) CloseQuietly(steps[i].kept_in_use);
    }
    if (failed >= 0) {
      operation = "replacing " + Quoted(outputs[failed].name) + NotPutBackNote(not_put_back, steps);
    } else {
      for (int i = 0; i < n; ++i) replaced[i] = steps[i].changed;
      // The names stay for the clean-up below; only their files go.
      for (int i = 0; i < n; ++i) {
        RemoveTemporaryOf(i);
        ReleaseHandlesOf(i);
      }
    }
  }
  // The temporaries not renamed go with the fatal end, once stopping is let
  // through again.
  if (failed >= 0) RaisePlatformError(MapPlatformError(rename_error), rename_error, operation);
  // Every replaced name holds this run's whole output now: what a killed
  // run kept of its older files serves no rollback.
  for (int i = 0; i < n; ++i) {
    if (replaced[i]) RemoveLeftovers(outputs[i].target, TLeftovers::SUPERSEDED);
  }
  DiscardOutputs();
}

void RemoveStaged() noexcept {
  // Entries are cleared by lowering the count, which needs no allocation.
  const int n = output_count;
  for (int i = 0; i < n; ++i) {
    RemoveTemporaryOf(i);
    ReleaseHandlesOf(i);
  }
  output_count = 0;
}

void DiscardOutputs() noexcept {
  TStoppingHeld held;
  RemoveStaged();
}

}  // namespace vomesh
