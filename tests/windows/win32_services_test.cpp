// The Windows side of the services, run under Wine: Win32 failure codes and
// the report's codes, files opened by UTF-8 names that only the wide calls
// reach, staged outputs replaced whole by MoveFileExW or removed (a failed
// rename puts back what was replaced), read-only outputs and two names of one
// file refused before anything is written, devices written through.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "services/checked_file.hpp"
#include "services/descriptor_io.hpp"
#include "services/fatal_error.hpp"
#include "services/file_error.hpp"
#include "services/staged_output.hpp"
#include "support/test_support.hpp"

namespace vomesh {
namespace {

using testsupport::ExpectRaised;
using testsupport::FileExists;
using testsupport::ReadText;
using testsupport::TTempDir;
using testsupport::WriteText;

// The names in the folder, temporaries included.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir))) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32Errors, CodesOfTheReportComeFromTheWin32Codes) {
  struct TCase {
    DWORD win32;
    TErrorCode code;
    const char* message;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2, "File not found"},
      {ERROR_PATH_NOT_FOUND, 3, "Invalid filename"},
      {ERROR_INVALID_NAME, 3, "Invalid filename"},
      {ERROR_TOO_MANY_OPEN_FILES, 4, "Too many open files"},
      {ERROR_ACCESS_DENIED, 5, "Access denied"},
      {ERROR_SHARING_VIOLATION, 5, "Access denied"},
      {ERROR_WRITE_PROTECT, 5, "Access denied"},
      {ERROR_INVALID_HANDLE, 6, "Invalid file handle"},
      {ERROR_INVALID_DRIVE, 15, "Invalid drive specified"},
      {ERROR_HANDLE_EOF, 100, "Read past end of file"},
      {ERROR_DISK_FULL, 101, "Disk Full"},
      {ERROR_HANDLE_DISK_FULL, 101, "Disk Full"},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, 101, "Disk Full"},
      // No code of their own: Linux's errno for the same failure.
      {ERROR_NEGATIVE_SEEK, 22, "Unknown Run-Time error : 022"},
      {ERROR_CRC, 5, "Access denied"},
      {ERROR_NOT_ENOUGH_MEMORY, 12, "Unknown Run-Time error : 012"},
      {ERROR_BROKEN_PIPE, 32, "Unknown Run-Time error : 032"},
      {ERROR_CALL_NOT_IMPLEMENTED, 120, "Unknown Run-Time error : 120"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.win32);
    const TErrorCode code = MapPlatformError(static_cast<int>(c.win32));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(ErrorForCode(code).message, c.message);
  }
}

// The system's message, in English where the system has it, is added for
// the failures the report's codes do not tell (ERROR_CRC is the report's 5,
// "Access denied"), as one line without the system's full stop; none for
// those it does. The words depend on the system's languages: the test asks
// only for one non-empty line.
TEST(Win32Errors, SystemsMessageOnlyWhereTheCodeDoesNotTellTheFailure) {
  for (DWORD told : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL}) {
    const int platform_error = static_cast<int>(told);
    EXPECT_EQ(PlatformErrorNote(MapPlatformError(platform_error), platform_error), "") << told;
  }
  EXPECT_EQ(PlatformErrorNote(ERR_DISK_FULL, 0), "");
  // A buffered output tells every failed write as "Disk Full": the system's
  // words for a broken pipe follow it.
  EXPECT_NE(PlatformErrorNote(ERR_DISK_FULL, ERROR_BROKEN_PIPE), "");
  for (DWORD untold : {ERROR_CRC, ERROR_IO_DEVICE, ERROR_BROKEN_PIPE, ERROR_INVALID_PARAMETER}) {
    const int platform_error = static_cast<int>(untold);
    const std::string note = PlatformErrorNote(MapPlatformError(platform_error), platform_error);
    if (note.empty()) {
      ADD_FAILURE() << "no message for " << untold;
      continue;
    }
    EXPECT_EQ(note.find_first_of("\r\n"), std::string::npos) << note;
    EXPECT_NE(note.back(), '.') << note;
    EXPECT_NE(note.back(), ' ') << note;
  }
}

class Win32FilesTest : public ::testing::Test {
 protected:
  TTempDir dir;
};

TEST_F(Win32FilesTest, FailedOpensTellWhatIsMissing) {
  std::filesystem::create_directory(std::filesystem::u8path(dir / "folder"));
  // "Invalid filename" tells neither a missing folder nor a bad name, so
  // the system's words follow it.
  struct TCase {
    std::string name;
    TErrorCode code;
    bool system_words;
  } cases[] = {
      {dir / "absent.hmp", ERR_FILE_NOT_FOUND, false},
      {dir / "absent/level.hmp", ERR_PATH_NOT_FOUND, true},
      {dir / "folder", ERR_ACCESS_DENIED, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TBinaryFile file(c.name);
    TRunError error = ExpectRaised([&] { file.OpenRead(); });
    EXPECT_EQ(error.code, c.code);
    const std::string report = "cannot open " + Quoted(c.name) + " for reading: " + error.message;
    if (c.system_words) {
      // The system's own words, whatever its language: " (...)".
      EXPECT_EQ(error.detail.substr(0, report.size() + 2), report + " (");
      EXPECT_EQ(error.detail.back(), ')');
    } else {
      EXPECT_EQ(error.detail, report);
    }
  }
}

TEST_F(Win32FilesTest, NamesInAnyScriptAreReadAndWritten) {
  // Latin, Cyrillic, CJK and a character outside the BMP (a surrogate pair
  // in UTF-16).
  const std::string name = dir / "n\xC3\xAEveau \xD0\xB6 \xE5\xB1\xB1 \xF0\x9F\x8C\x8B.hmp";
  TBinaryFile out(name);
  out.Create();
  out.Write("abcdef", 6);
  out.Close();
  CommitOutputs();
  ASSERT_EQ(ReadText(name), "abcdef");

  TBinaryFile in(name);
  in.OpenRead();
  EXPECT_EQ(in.Size(), 6);
  in.Seek(2);
  char middle[3];
  in.Read(middle, 3);
  EXPECT_EQ(std::string(middle, 3), "cde");
  EXPECT_EQ(ExpectRaised([&] { in.Read(middle, 2); }).code, ERR_READ_PAST_EOF);
  in.Close();
}

TEST_F(Win32FilesTest, OutputsReplaceTheirNamesOnlyAtTheCommit) {
  const std::string name = dir / "heightmap.obj";
  WriteText(name, "old");
  TBinaryFile out(name);
  out.Create();
  out.Write("new bytes", 9);
  out.Close();
  // The old file stands until the commit, beside one temporary.
  EXPECT_EQ(ReadText(name), "old");
  EXPECT_EQ(Entries(dir.path()).size(), 2u);
  CommitOutputs();
  EXPECT_EQ(ReadText(name), "new bytes");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"heightmap.obj"});
}

TEST_F(Win32FilesTest, DiscardedOutputsLeaveTheOldFilesAndNoTemporary) {
  const std::string kept = dir / "level_tex.pnm";
  WriteText(kept, "old picture");
  TBinaryFile picture(kept);
  picture.Create();
  picture.Write("partial", 7);
  // One still open, as when a run fails in the middle of a file.
  TBinaryFile mesh(dir / "heightmap.obj");
  mesh.Create();
  picture.Close();
  DiscardOutputs();
  mesh.Close();
  EXPECT_EQ(ReadText(kept), "old picture");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"level_tex.pnm"});
}

TEST_F(Win32FilesTest, TheNulDeviceIsWrittenThrough) {
  TBinaryFile nul("NUL");
  nul.Create();
  nul.Write("into nothing", 12);
  nul.Close();
  CommitOutputs();
  EXPECT_TRUE(Entries(dir.path()).empty());
  EXPECT_FALSE(FileExists(dir / "NUL"));
}

TEST_F(Win32FilesTest, AFolderInTheWayOfAnOutputIsAccessDenied) {
  std::filesystem::create_directory(std::filesystem::u8path(dir / "heightmap.obj"));
  TRunError error = ExpectRaised([&] { CheckOutputName(dir / "heightmap.obj"); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
  EXPECT_EQ(ExpectRaised([&] { CheckOutputName(dir.path() + "\\heightmap.obj"); }).code, ERR_ACCESS_DENIED);
  EXPECT_NO_THROW(CheckOutputName(dir / "level_tex.pnm"));
}

std::wstring Wide(const std::string& name) { return std::filesystem::u8path(name).wstring(); }

// Windows neither replaces nor writes a read-only file: the outputs end
// before anything is created, and the names keep their files.
TEST_F(Win32FilesTest, ReadOnlyOutputIsRefusedBeforeAnythingIsWritten) {
  WriteText(dir / "level_tex.pnm", "old picture");
  WriteText(dir / "heightmap.obj", "old mesh");
  ASSERT_TRUE(::SetFileAttributesW(Wide(dir / "heightmap.obj").c_str(), FILE_ATTRIBUTE_READONLY));
  TRunError error = ExpectRaised([&] { PrepareOutputs({dir / "level_tex.pnm", dir / "heightmap.obj"}); });
  ::SetFileAttributesW(Wide(dir / "heightmap.obj").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
  EXPECT_EQ(error.detail, "cannot create '" + dir / "heightmap.obj" + "': Access denied");
  EXPECT_EQ(ReadText(dir / "level_tex.pnm"), "old picture");
  EXPECT_EQ(ReadText(dir / "heightmap.obj"), "old mesh");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"heightmap.obj", "level_tex.pnm"}));
}

TEST_F(Win32FilesTest, TwoNamesOfOneFileAreRefused) {
  WriteText(dir / "level_tex.pnm", "old picture");
  ASSERT_TRUE(::CreateHardLinkW(Wide(dir / "heightmap.obj").c_str(), Wide(dir / "level_tex.pnm").c_str(), nullptr));
  TRunError error = ExpectRaised([&] { PrepareOutputs({dir / "level_tex.pnm", dir / "heightmap.obj"}); });
  EXPECT_EQ(error.detail, "cannot create '" + dir / "heightmap.obj" + "', the same file as '" + dir / "level_tex.pnm" +
                              "': Access denied");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"heightmap.obj", "level_tex.pnm"}));
}

// A rename that fails partway through the commit (a folder has taken the
// place of the second name) puts back the first name's old file and leaves
// no temporary and no kept copy.
TEST_F(Win32FilesTest, FailedRenamePutsBackWhatWasReplaced) {
  const std::vector<std::string> names = {dir / "level_tex.pnm", dir / "heightmap.obj", dir / "heightmap.obj.mtl"};
  for (const std::string& name : names) WriteText(name, "old " + name);
  PrepareOutputs(names);
  for (const std::string& name : names) {
    TBinaryFile out(name);
    out.Create();
    out.Write("new", 3);
    out.Close();
  }
  ASSERT_TRUE(::DeleteFileW(Wide(names[1]).c_str()));
  ASSERT_TRUE(::CreateDirectoryW(Wide(names[1]).c_str(), nullptr));
  TRunError error = ExpectRaised([] { CommitOutputs(); });
  EXPECT_EQ(error.code, ERR_ACCESS_DENIED);
  EXPECT_EQ(error.detail, "replacing '" + names[1] + "': Access denied");
  EXPECT_EQ(ReadText(names[0]), "old " + names[0]);
  EXPECT_EQ(ReadText(names[2]), "old " + names[2]);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"heightmap.obj", "heightmap.obj.mtl", "level_tex.pnm"}));
  DiscardOutputs();
}

TEST(Win32StandardHandles, StandardOutputTakesBytesAsTheyAre) {
  // CR LF stays CR LF: no text mode between the stream and the handle.
  TTempDir dir;
  const std::string name = dir / "out.txt";
  HANDLE file = ::CreateFileW(std::filesystem::u8path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE previous = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, file);
  const bool written = WriteWhole(StandardOutputHandle(), "a\r\nb\n", 5);
  ::SetStdHandle(STD_OUTPUT_HANDLE, previous);
  ::CloseHandle(file);
  EXPECT_TRUE(written);
  EXPECT_EQ(ReadText(name), "a\r\nb\n");
}

}  // namespace
}  // namespace vomesh
