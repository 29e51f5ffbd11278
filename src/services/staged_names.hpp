// The names of the staged temporaries and of the old files kept during a
// commit, in one place: their form ".<output name>.vomesh-<process>-<number>"
// with ".tmp" or ".old", how a long output name is cut so that the whole
// name fits, how the number is drawn and how many names a run tries. The
// clean-up of what dead runs left reads names back with the same rules, so
// that it takes only what has exactly this form. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vomesh {

// A staged temporary, or an old file kept while the names are replaced.
enum class TStagedKind { TEMPORARY, KEPT };

// How many names a run tries for one temporary or kept copy before it gives
// up; each try draws a new number.
constexpr std::uint64_t STAGED_NAME_TRIES = 100;

// The part of an output's file name that its staged names carry: at most
// 200 bytes, so that the whole staged name stays within the 255 bytes
// (POSIX) or characters (Windows) a file name may have.
std::string_view StagedOutputPart(std::string_view output_file_name);

// The file name (no folder) of a staged file of the output file name
// `output_file_name`: ".<part>.vomesh-<process>-<number>.tmp" (".old" for a
// kept copy). `number` is drawn from a clock count and the try.
std::string StagedFileName(std::string_view output_file_name, TStagedKind kind, std::uint64_t process,
                           std::uint64_t clock_count, std::uint64_t attempt);

// A folder entry that has exactly the form StagedFileName gives: a dot, a
// part of at least one byte, ".vomesh-", the process and the number as
// decimal digits without leading zeros (the number below 2^24), ".tmp" or
// ".old".
struct TStagedEntry {
  std::string output_part;
  TStagedKind kind;
  std::uint64_t process;
};
std::optional<TStagedEntry> ParseStagedFileName(std::string_view entry);

}  // namespace vomesh
