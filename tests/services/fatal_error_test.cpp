// The message table and the shape of the fatal error report.
#include "services/fatal_error.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vomesh {
namespace {

struct TMessageCase {
  TErrorCode code;
  const char* class_name;
  const char* message;
};

const TMessageCase MESSAGE_CASES[] = {
    {2, "EInOutError", "File not found"},
    {3, "EInOutError", "Invalid filename"},
    {4, "EInOutError", "Too many open files"},
    {5, "EInOutError", "Access denied"},
    {6, "EInOutError", "Invalid file handle"},
    {15, "EInOutError", "Invalid drive specified"},
    {100, "EInOutError", "Read past end of file"},
    {101, "EInOutError", "Disk Full"},
    {102, "EInOutError", "File not assigned"},
    {103, "EInOutError", "File not open"},
    {104, "EInOutError", "File not open for input"},
    {105, "EInOutError", "File not open for output"},
    {106, "EInOutError", "Invalid input"},
    {201, "ERangeError", "Range check error"},
    {203, "EOutOfMemory", "Out of memory"},
    // Codes outside the table: the number, zero-padded to three digits.
    {0, "EInOutError", "Unknown Run-Time error : 000"},
    {7, "EInOutError", "Unknown Run-Time error : 007"},
    {87, "EInOutError", "Unknown Run-Time error : 087"},
    {202, "EInOutError", "Unknown Run-Time error : 202"},
    {1234, "EInOutError", "Unknown Run-Time error : 1234"},
    {65535, "EInOutError", "Unknown Run-Time error : 65535"},
};

TEST(FatalErrorMessages, EveryCodeHasItsClassAndMessage) {
  for (const auto& c : MESSAGE_CASES) {
    TRunError error = ErrorForCode(c.code);
    EXPECT_STREQ(error.class_name, c.class_name) << "code " << c.code;
    EXPECT_EQ(error.message, c.message) << "code " << c.code;
    EXPECT_EQ(error.code, c.code);
  }
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(FatalReport, HasItsFiveKindsOfLines) {
  void* frames[3] = {reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xABCDEF0123456789ull),
                     nullptr};
  std::string text = FatalReportText(ErrorForCode(2), reinterpret_cast<void*>(0x7f00dead), frames, 3);
  std::vector<std::string> lines = SplitCrLfLines(text);
  std::vector<std::string> expected = {
      "An unhandled exception occurred at $000000007F00DEAD:",
      "EInOutError: File not found",
      "  $000000007F00DEAD",
      "  $0000000000001234",
      "  $ABCDEF0123456789",
      "  $0000000000000000",
      "",
  };
  EXPECT_EQ(lines, expected);
}

TEST(FatalReport, ShowsAtMostSixteenCallers) {
  std::vector<void*> frames(40, reinterpret_cast<void*>(0x10));
  std::string text = FatalReportText(ErrorForCode(203), nullptr, frames.data(), 40);
  std::vector<std::string> lines = SplitCrLfLines(text);
  ASSERT_EQ(lines.size(), 1u + 1u + 1u + 16u + 1u);
  EXPECT_EQ(lines[1], "EOutOfMemory: Out of memory");
  EXPECT_EQ(lines.back(), "");
}

}  // namespace
}  // namespace vomesh
