/*
 * Builds and reads back the names of staged files. StagedFileName joins a dot, the output name cut
 * to 200 bytes, the mark, the process and a 24-bit number, then ".tmp" or ".old".
 * ParseStagedFileName undoes that and returns the part, the kind and the process only when every
 * piece has the form the builder writes; the number is checked but not kept.
 */
#include "services/staged_names.hpp"

namespace vomesh {
namespace {

constexpr std::string_view MARK = ".vomesh-";
constexpr std::string_view TEMPORARY_END = ".tmp";
constexpr std::string_view KEPT_END = ".old";
constexpr std::size_t OUTPUT_PART_MAX = 200;
// The number is 24 bits of the clock mixed with the try.
constexpr std::uint64_t NUMBER_MASK = 0xFFFFFF;

// `digits` as a number, where it is the decimal form that std::to_string
// gives of a number up to `max`: at least one digit, no leading zero.
std::optional<std::uint64_t> DecimalNumber(std::string_view digits, std::uint64_t max) {
  // Twenty digits is the longest a 64-bit value takes; a lone "0" passes, "07" does not.
  if (digits.empty() || digits.size() > 20 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // value * 10 + digit exceeds max exactly when value > (max - digit) / 10: with max 16777215,
    // value 1677721 and digit 6 give 1677721 > 1677720, so "16777216" is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string_view StagedOutputPart(std::string_view output_file_name) {
  return output_file_name.substr(0, OUTPUT_PART_MAX);
}

std::string StagedFileName(std::string_view output_file_name, TStagedKind kind, std::uint64_t process,
                           std::uint64_t clock_count, std::uint64_t attempt) {
  // With attempt 0 the number is the clock's low 24 bits; each later try flips other bits.
  const std::uint64_t number = (clock_count ^ (attempt * 0x9E3779B97F4A7C15ull)) & NUMBER_MASK;
  std::string name(".");
  name += StagedOutputPart(output_file_name);
  name += MARK;
  name += std::to_string(process) + "-" + std::to_string(number);
  name += kind == TStagedKind::TEMPORARY ? TEMPORARY_END : KEPT_END;
  return name;
}

std::optional<TStagedEntry> ParseStagedFileName(std::string_view entry) {
  TStagedEntry parsed{};
  if (entry.ends_with(TEMPORARY_END)) {
    parsed.kind = TStagedKind::TEMPORARY;
  } else if (entry.ends_with(KEPT_END)) {
    parsed.kind = TStagedKind::KEPT;
  } else {
    return std::nullopt;
  }
  // ".tmp" and ".old" are both four bytes, so one length serves either kind.
  entry.remove_suffix(TEMPORARY_END.size());
  if (entry.empty() || entry[0] != '.') return std::nullopt;
  // rfind takes the last mark, so a part that itself holds ".vomesh-" still parses. mark < 2
  // refuses an empty part, and mark - 1 > 200 a part longer than StagedOutputPart keeps.
  const std::size_t mark = entry.rfind(MARK);
  if (mark == std::string_view::npos || mark < 2 || mark - 1 > OUTPUT_PART_MAX) return std::nullopt;
  const std::string_view marks = entry.substr(mark + MARK.size());
  const std::size_t dash = marks.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> process = DecimalNumber(marks.substr(0, dash), UINT64_MAX);
  const std::optional<std::uint64_t> number = DecimalNumber(marks.substr(dash + 1), NUMBER_MASK);
  if (!process || !number) return std::nullopt;
  parsed.output_part = std::string(entry.substr(1, mark - 1));
  parsed.process = *process;
  return parsed;
}

}  // namespace vomesh
