// What the portable part of the staged outputs (staged_output.cpp) and each
// platform's part (staged_output_posix.cpp, staged_output_win32.cpp) give
// each other. The portable part holds everything the platforms share: the
// temporaries' names, the table of prepared outputs, opening an output, the
// order of the commit and of its undoing, and the removal of the
// temporaries. A platform decides how each name is written (staged or in
// place), and gives the file operations below and the stop handling: SIGINT,
// SIGTERM and SIGHUP on POSIX, the console's control events on Windows.
// Handles are ints, as in descriptor_io.hpp; a file operation that fails
// leaves the platform's code for LastPlatformError.
#pragma once

#include <cstdint>
#include <string>

namespace vomesh {

// ---- Given by each platform ----

// Decides how the output `name` is written (staged beside it, or in place)
// and makes sure it can be, opening ahead what it can; enters it in the
// table through Stage or EnterInPlace. Raises as a failed create of `name`
// would. The table has room for it.
void PrepareOutput(const std::string& name);

// Whether `name` reaches a device (or a FIFO), which any number of outputs
// may be written to: /dev/null, NUL.
bool ReachesDevice(const std::string& name);

// The number of this process, and a count of a fast clock: they mark the
// temporaries' names.
std::uint64_t ProcessNumber();
std::uint64_t ClockCount();

// Creates the file `temp` for writing; fails where the name exists, and
// never goes through a link. `replaces` tells that it will replace an
// existing file (POSIX: it starts readable by its owner only, until it takes
// the old file's mode). The file is marked as a live run's for as long as
// `in_use` stays open (POSIX: a lock on it), whatever becomes of the handle;
// `in_use` is -1 where the platform marks nothing. -1 on failure.
int CreateTemporary(const std::string& temp, bool replaces, int& in_use);
// Whether the platform's code `platform_error` says that a name is taken.
bool NameTaken(int platform_error);

// Opens `name` for writing in place, creating it where it is absent, and
// empties it; -1 on failure.
int OpenInPlace(const std::string& name);
// Empties the file behind a handle opened ahead for writing in place; a
// device has nothing to cut. False on failure.
bool EmptyInPlace(int handle);

// Whether `name` holds an old entry that the commit keeps under a temporary
// name until every rename has succeeded: a file, or on POSIX a link or a
// FIFO that took the name's place during the run. A folder is none.
bool HoldsOldFile(const std::string& name);
// Whether the old file of `name` can be replaced now; false, with the
// platform's code, where another process holds it so that no rename may
// touch it (Windows). Looks only.
bool Replaceable(const std::string& name);
// Gives the entry `name` (not followed, on POSIX) the second name `link` (a
// hard link).
bool LinkFile(const std::string& name, const std::string& link);
// Marks the kept copy `kept` as a live run's, as CreateTemporary marks a
// temporary; -1 where nothing marks it. Sets `gone` when the copy was
// removed before it could be marked.
int MarkKeptInUse(const std::string& kept, bool& gone);
// Renames `from` to `to`; fails where `to` exists.
bool RenameNoReplace(const std::string& from, const std::string& to);
// Renames `from` to `to`, replacing the file there.
bool RenameOver(const std::string& from, const std::string& to);
// Removes the file `name`, ignoring failures. It allocates nothing and, on
// POSIX, only calls what a signal handler may call.
void RemoveFile(const char* name) noexcept;
// Opens the folder that holds `name`, so that its temporaries are removed
// through it even when the folder is renamed during the run; -1 where the
// platform removes them by name.
int OpenFolderOf(const std::string& name);
// Removes the entry `entry` of the folder `folder` (from OpenFolderOf), or
// the file `path` where `folder` is -1, as RemoveFile does.
void RemoveInFolder(int folder, const char* entry, const char* path) noexcept;
// Which leftovers of dead runs RemoveLeftovers removes.
enum class TLeftovers {
  // Before a run prepares its outputs: temporaries that no live run marks,
  // and kept copies that no live run marks whose output name still holds
  // the same file (never the only copy of an old output).
  DEAD_RUNS,
  // Once a run has replaced `name`: the kept copies of that name's older
  // files that no live run marks, which no rollback can use any more.
  SUPERSEDED,
};
// Removes the leftovers `which` in the folder of `name`. Ignores failures.
void RemoveLeftovers(const std::string& name, TLeftovers which);

// Takes the lock that runs writing into the folder of `name` commit under,
// one after another, waiting while another live run holds it; a dead run
// holds none. Returns its handle for ReleaseFolder, or -1 where the
// platform has no such lock or the folder cannot be locked (the commit
// then goes on without it).
int LockFolderOf(const std::string& name);
void ReleaseFolder(int handle) noexcept;

// Holds the stop handling back while the table changes, so that a stop
// finds every entry whole, and lets it through again. Nothing raises under a
// hold but a failed allocation, whose fatal end removes the temporaries
// under a hold of its own: both holds nest (blocked signals on POSIX, a lock
// its holder may take again on Windows).
void HoldStopping() noexcept;
void ReleaseStopping() noexcept;

// ---- Given by the portable part ----

// A staged temporary just made: its handle, or -1 where none could be
// created, with the platform's code for why; and its name.
struct TStaged {
  int handle = -1;
  int create_error = 0;
  std::string temp;
};

// Creates a new temporary beside `name` under a name that no other run picks
// (CreateTemporary) and enters it in the table as the staged file of `name`,
// with stopping held back between the two, so that a stop finds either no
// file or its entry.
// A name that is a link to a regular file is staged beside `target`, the
// file at the end of its links, which the commit replaces: the link stays.
TStaged Stage(const std::string& name, bool replaces, const std::string& target);
inline TStaged Stage(const std::string& name, bool replaces) { return Stage(name, replaces, name); }

// Enters `name` as an output written in place: `handle` is the handle
// opened ahead, or -1 for one that OpenOutput opens (OpenInPlace).
void EnterInPlace(const std::string& name, int handle);

// Ends the run as a failed create of `name` with the platform's code
// `platform_error`.
[[noreturn]] void RaiseCannotCreate(const std::string& name, int platform_error);
// Ends the run as a failed create of `temp`, the temporary of the existing
// output `name`, with the platform's code `platform_error`: the diagnostic
// names the folder that took no temporary, and the system's words.
[[noreturn]] void RaiseCannotStage(const std::string& name, const std::string& temp, int platform_error);

// Removes every staged temporary not yet renamed, releases the handles
// opened ahead and empties the table. It only removes files and closes
// handles: the stop handlers call it. The caller holds stopping back, or is
// the stop handler.
void RemoveStaged() noexcept;

}  // namespace vomesh
