/*
 * Splits text into CR LF-ended lines: Next moves a cursor past each CR LF, and SplitCrLfLines
 * copies the lines out and marks any unended tail.
 */
#include "support/crlf_lines.hpp"

namespace testsupport {

bool TCrLfLines::Next(std::string_view& line) {
  if (AtEnd()) return false;
  const std::size_t end = text_.find("\r\n", at_);
  if (end == std::string_view::npos) {
    // at_ is left where it was, so Rest() still returns the unended tail.
    broken_ = true;
    return false;
  }
  line = text_.substr(at_, end - at_);
  at_ = end + 2;
  return true;
}

std::vector<std::string> SplitCrLfLines(std::string_view text) {
  std::vector<std::string> lines;
  TCrLfLines walker(text);
  std::string_view line;
  while (walker.Next(line)) lines.emplace_back(line);
  if (walker.Broken()) lines.push_back(std::string(walker.Rest()) + UNENDED_MARK);
  return lines;
}

}  // namespace testsupport
