// The message table, the diagnostic line that names what failed, the work
// done before a failed run ends, and the shape of the fatal error report.
#include "services/fatal_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/crlf_lines.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::SplitCrLfLines;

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

// The line for standard error: the operation and the message of the code, or
// for invalid input the explanation alone.
TEST(FatalDiagnostic, NamesWhatFailedAndWhy) {
  struct TCase {
    const char* what;
    std::function<void()> raise;
    TErrorCode code;
    const char* class_name;
    const char* line;
  } cases[] = {
      {"a write", [] { RaiseError(ERR_DISK_FULL, "writing 'level_tex.pnm'"); }, ERR_DISK_FULL, "EInOutError",
       "vomesh: writing 'level_tex.pnm': Disk Full\n"},
      {"a code outside the table", [] { RaiseError(22, "seeking in 'level.hmp'"); }, 22, "EInOutError",
       "vomesh: seeking in 'level.hmp': Unknown Run-Time error : 022\n"},
      {"memory", [] { RaiseError(ERR_OUT_OF_MEMORY, "allocating 4096 bytes"); }, ERR_OUT_OF_MEMORY, "EOutOfMemory",
       "vomesh: allocating 4096 bytes: Out of memory\n"},
      {"invalid input", [] { RaiseInvalidInput("cell (12, 3) names tile 900, but the tile table has 512 tiles"); },
       ERR_INVALID_INPUT, "EInOutError", "vomesh: cell (12, 3) names tile 900, but the tile table has 512 tiles\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TRunError error = ExpectRaised(c.raise);
    EXPECT_EQ(error.code, c.code);
    EXPECT_STREQ(error.class_name, c.class_name);
    // The report keeps the plain message whatever the diagnostic says.
    EXPECT_EQ(error.message, ErrorForCode(c.code).message);
    EXPECT_EQ(DiagnosticLine(error), c.line);
  }
}

int routine_runs = 0;
int routine_runs_seen_by_handler = -1;
void CountRoutineRun() { ++routine_runs; }
void RecordAndThrow(const TRunError& error) {
  routine_runs_seen_by_handler = routine_runs;
  testsupport::ThrowRaised(error);
}

// The registered routines (staged outputs removed, standard output written
// out) must have run by the time the handler ends the run, once per failure,
// however often they were registered.
TEST(FatalEnd, RegisteredRoutinesRunOnceBeforeTheHandler) {
  AtFatalEnd(CountRoutineRun);
  AtFatalEnd(CountRoutineRun);
  const int before = routine_runs;
  SetFatalHandler(RecordAndThrow);
  EXPECT_THROW(RaiseError(ERR_DISK_FULL, "writing 'x'"), testsupport::TRaised);
  SetFatalHandler(nullptr);
  EXPECT_EQ(routine_runs, before + 1);
  EXPECT_EQ(routine_runs_seen_by_handler, before + 1);
}

TEST(FatalReport, HasItsFiveKindsOfLines) {
  void* frames[3] = {reinterpret_cast<void*>(0x1234), reinterpret_cast<void*>(0xABCDEF0123456789ull), nullptr};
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
