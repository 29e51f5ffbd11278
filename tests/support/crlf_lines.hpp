// Texts whose every line ends in CR LF, as the converter writes them: one
// walker that the output checks, the tests and the fuzz target all split
// such texts with. Depends on no test framework.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// Walks the lines of a text without copying them.
class TCrLfLines {
 public:
  explicit TCrLfLines(std::string_view text) : text_(text) {}
  // The next line without its CR LF; false at the end of the text, and when
  // the rest of the text has no CR LF (Broken() then tells, Rest() has it).
  bool Next(std::string_view& line);
  bool AtEnd() const { return at_ >= text_.size(); }
  bool Broken() const { return broken_; }
  std::string_view Rest() const { return text_.substr(at_); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  bool broken_ = false;
};

// Every line of `text`. Text after the last CR LF comes last, followed by
// UNENDED_MARK, so that a comparison with the expected lines shows it.
std::vector<std::string> SplitCrLfLines(std::string_view text);
inline constexpr const char* UNENDED_MARK = "<no line end>";

}  // namespace testsupport
