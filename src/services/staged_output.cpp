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
#include "services/staged_output_platform.hpp"

namespace vomesh {
namespace {

// A run prepares three outputs; room for a few more.
constexpr int MAX_OUTPUTS = 8;

// One prepared output name.
struct TOutput {
  std::string name;
  // The staged temporary; empty when the name is written in place.
  std::string temp;
  bool handed_out = false;
};

// The prepared outputs, in the order of preparation. Entries change only
// while stopping is held back, so the stop handler, which reads staged_temp,
// prepared_handle and output_count, never sees one half made. An entry's
// staged_temp is null once its temporary is renamed or removed, and for a
// name written in place. prepared_handle is the handle opened while
// preparing, until OpenOutput hands it out; -1 for a name that OpenOutput
// opens itself (a device, a FIFO, a link).
TOutput outputs[MAX_OUTPUTS];
const char* volatile staged_temp[MAX_OUTPUTS];
volatile int prepared_handle[MAX_OUTPUTS];
volatile std::sig_atomic_t output_count = 0;

// Holds stopping back for its lifetime.
class TStoppingHeld {
 public:
  TStoppingHeld() { HoldStopping(); }
  ~TStoppingHeld() { ReleaseStopping(); }
  TStoppingHeld(const TStoppingHeld&) = delete;
  TStoppingHeld& operator=(const TStoppingHeld&) = delete;
};

// A name for a temporary beside `name` that no other run picks: hidden (on
// POSIX), and marked with this process and a counter mixed with the clock.
// The old file kept during the commit has a name of the same form.
std::string TemporaryName(const std::string& name, std::uint64_t attempt) {
  const std::uint64_t mix = (ClockCount() ^ (attempt * 0x9E3779B97F4A7C15ull)) & 0xFFFFFF;
  std::string temp(FolderPart(name));
  temp += '.';
  // Cut so that the whole temporary name stays within the 255 bytes (POSIX)
  // or characters (Windows) a file name may have.
  temp += FinalComponent(name).substr(0, 200);
  temp += ".vomesh-" + std::to_string(ProcessNumber()) + "-" + std::to_string(mix) + ".tmp";
  return temp;
}

void DiscardOutputsOnFatalEnd() { DiscardOutputs(); }

// Enters a prepared output in the table, with stopping held back by the
// caller. A failed run removes the temporaries and closes the handles.
void Enter(const std::string& name, const std::string& temp, int handle) {
  const int i = output_count;
  outputs[i].name = name;
  outputs[i].temp = temp;
  outputs[i].handed_out = false;
  staged_temp[i] = outputs[i].temp.empty() ? nullptr : outputs[i].temp.c_str();
  prepared_handle[i] = handle;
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

// How the old file of a staged name is kept during the commit.
enum class TKept { NOTHING, LINKED, MOVED_ASIDE };

// Keeps the old file `name` as a hard link under a temporary name; false
// where the file system (or, on Linux, the kernel's link protection)
// refuses.
bool LinkAside(const std::string& name, std::string& kept) {
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    kept = TemporaryName(name, attempt + 1000);
    if (LinkFile(name, kept)) return true;
    if (!NameTaken(LastPlatformError())) break;
  }
  kept.clear();
  return false;
}

// Moves the old file `name` to a new temporary name; false, with the
// platform's code, when it cannot be moved.
bool MoveAside(const std::string& name, std::string& kept) {
  for (std::uint64_t attempt = 0; attempt < 100; ++attempt) {
    kept = TemporaryName(name, attempt + 2000);
    if (RenameNoReplace(name, kept)) return true;
    if (!NameTaken(LastPlatformError())) break;
  }
  return false;
}

}  // namespace

void CheckOutputName(const std::string& name) {
  if (IsFolder(name)) {
    RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(name) + ", a directory of that name is in the way");
  }
}

void PrepareOutputs(const std::vector<std::string>& names) {
  for (const std::string& name : names) CheckOutputName(name);
  // Two names that reach one file (a link, a hard link) would have the later
  // output overwrite or replace the earlier one. A device takes any number.
  std::vector<std::optional<TFileIdentity>> identities;
  for (const std::string& name : names) {
    identities.push_back(ReachesDevice(name) ? std::nullopt : IdentityOf(name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (identities[i] && identities[i] == identities[j]) {
        RaiseError(ERR_ACCESS_DENIED, "cannot create " + Quoted(names[i]) + ", the same file as " + Quoted(names[j]));
      }
    }
  }
  for (const std::string& name : names) {
    if (output_count >= MAX_OUTPUTS) RaiseError(ERR_TOO_MANY_OPEN_FILES, "cannot create " + Quoted(name));
    PrepareOutput(name);
  }
}

TStaged Stage(const std::string& name, bool replaces) {
  TStaged staged;
  for (std::uint64_t attempt = 0;; ++attempt) {
    staged.temp = TemporaryName(name, attempt);
    {
      TStoppingHeld held;
      staged.handle = CreateTemporary(staged.temp, replaces);
      staged.create_error = staged.handle < 0 ? LastPlatformError() : 0;
      if (staged.handle >= 0) Enter(name, staged.temp, staged.handle);
    }
    if (staged.handle >= 0 || !NameTaken(staged.create_error) || attempt >= 100) return staged;
  }
}

void EnterInPlace(const std::string& name, int handle) {
  TStoppingHeld held;
  Enter(name, std::string(), handle);
}

void RaiseCannotCreate(const std::string& name, int platform_error) {
  RaisePlatformError(OpenErrorCode(name, platform_error), platform_error, "cannot create " + Quoted(name));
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

void CommitOutputs() {
  int failed = -1;
  int rename_error = 0;
  std::string failed_name;
  {
    // A stop waits until every name is replaced or put back; it then finds
    // no temporary to remove but those never used.
    TStoppingHeld held;
    const int n = output_count;
    TKept kept_how[MAX_OUTPUTS];
    std::string kept[MAX_OUTPUTS];
    bool renamed[MAX_OUTPUTS] = {};
    for (int i = 0; i < n; ++i) {
      kept_how[i] = TKept::NOTHING;
      if (staged_temp[i] == nullptr) continue;
      if (!outputs[i].handed_out) {
        // Prepared but never written: the name keeps its file.
        RemoveFile(staged_temp[i]);
        staged_temp[i] = nullptr;
        continue;
      }
      // The old file stays reachable under a temporary name until every
      // rename has succeeded. Where no hard link can be made it is moved
      // aside just before its replacement instead.
      if (HoldsOldFile(outputs[i].name)) {
        kept_how[i] = LinkAside(outputs[i].name, kept[i]) ? TKept::LINKED : TKept::MOVED_ASIDE;
      }
    }
    for (int i = 0; i < n; ++i) {
      if (staged_temp[i] == nullptr) continue;
      if (kept_how[i] == TKept::MOVED_ASIDE && !MoveAside(outputs[i].name, kept[i])) {
        rename_error = LastPlatformError();
        kept_how[i] = TKept::NOTHING;
        failed = i;
        break;
      }
      if (!RenameOver(outputs[i].temp, outputs[i].name)) {
        rename_error = LastPlatformError();
        failed = i;
        if (kept_how[i] == TKept::MOVED_ASIDE) renamed[i] = true;  // the old file comes back below
        break;
      }
      renamed[i] = true;
      staged_temp[i] = nullptr;
    }
    // Success: the kept old files go. Failure: every replaced name gets its
    // old file back (a name that had none is removed), and the kept links
    // of the names not reached go. An old file that cannot be put back is
    // left under its temporary name rather than lost.
    for (int i = n - 1; i >= 0; --i) {
      if (failed >= 0 && renamed[i]) {
        if (kept_how[i] == TKept::NOTHING) {
          RemoveFile(outputs[i].name.c_str());
        } else if (!RenameOver(kept[i], outputs[i].name)) {
          continue;
        }
      } else if (kept_how[i] != TKept::NOTHING) {
        RemoveFile(kept[i].c_str());
      }
    }
    if (failed >= 0) {
      failed_name = outputs[failed].name;
    } else {
      RemoveStaged();
    }
  }
  // The temporaries not renamed go with the fatal end, once stopping is let
  // through again.
  if (failed >= 0) {
    RaisePlatformError(MapPlatformError(rename_error), rename_error, "replacing " + Quoted(failed_name));
  }
}

void RemoveStaged() noexcept {
  // Entries are cleared by lowering the count, which needs no allocation.
  const int n = output_count;
  for (int i = 0; i < n; ++i) {
    if (staged_temp[i] != nullptr) RemoveFile(staged_temp[i]);
    if (prepared_handle[i] >= 0) CloseQuietly(prepared_handle[i]);
    staged_temp[i] = nullptr;
    prepared_handle[i] = -1;
  }
  output_count = 0;
}

void DiscardOutputs() noexcept {
  TStoppingHeld held;
  RemoveStaged();
}

}  // namespace vomesh
