// How a failure that the platform reports becomes the report's error: the
// report's code for the platform's number (errno on POSIX, GetLastError()
// on Windows), the system's own words for it, and the end of the run with
// both. file_error_posix.cpp and file_error_win32.cpp hold the tables; the
// rest is shared (file_error.cpp).
#pragma once

#include <string>
#include <string_view>

#include "services/fatal_error.hpp"

namespace vomesh {

// The code for a failure that the platform reported as `platform_error`.
// The failures the report has words for get their codes (a missing file,
// a refused access, a full disk...); any other keeps its number as the
// code, as the POSIX build has it on every platform.
TErrorCode MapPlatformError(int platform_error);
// The same for a failed open or create of `name`: a missing folder on the
// way is told apart from a missing file.
TErrorCode OpenErrorCode(const std::string& name, int platform_error);

// True when the message of `code` is the failure `platform_error` in its
// own words ("File not found" for a missing file, "Invalid filename" for a
// missing folder on the way). A folder where a file was wanted is "Access
// denied" in the report, but those words do not say so.
bool CodeTells(TErrorCode code, int platform_error);

// The system's own message for `platform_error`, on one line and without a
// closing full stop ("Broken pipe"); "" for 0.
std::string SystemMessage(int platform_error);

// What the diagnostic adds in parentheses when the report tells the failure
// `platform_error` by `code`: the system's message where the code's words
// are not that failure's own ("Access denied (Input/output error)", "Disk
// Full (Broken pipe)"), "" where they are, or where the platform reported
// nothing.
std::string PlatformErrorNote(TErrorCode code, int platform_error);

// Ends the run with `code`, the report's code for the platform failure
// `platform_error` (MapPlatformError or OpenErrorCode, or the code a caller
// reports every failure by) met while doing `operation`. The report is
// RaiseError's; the diagnostic line adds the PlatformErrorNote in
// parentheses where there is one: "reading '/proc/self/mem': Access denied
// (Input/output error)".
[[noreturn]] void RaisePlatformError(TErrorCode code, int platform_error, std::string_view operation);
// The same for a failure of another file than the one a reader of the code's
// words would think of (the temporary beside an output that exists): the
// diagnostic always adds the system's message in parentheses, even where
// the code's words are the failure's own. "cannot create a temporary file in
// '/proc/self' for '/proc/self/status': File not found (No such file or
// directory)".
[[noreturn]] void RaisePlatformErrorInWords(TErrorCode code, int platform_error, std::string_view operation);

}  // namespace vomesh
