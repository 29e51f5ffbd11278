// libFuzzer target of the whole conversion. One input holds the three level
// files; each run writes them into a private folder, loads and exports the
// level there, and checks that the run either completed with outputs that
// fit the level's size or ended in a fatal error of a kind that corrupt
// input can cause and left no output file, and that its inputs are
// unchanged and no descriptor is left open. Anything else aborts, so
// libFuzzer keeps the input as a crash.
//
// Input layout (little-endian): heightmap length (4 bytes), index map length
// (4 bytes), the heightmap, the index map, then the texture bank, which takes
// the rest. Lengths beyond what is left are cut to it. The bank comes last
// because its size alone shapes the run (a partial record is ignored), so a
// cut input still makes sense.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "services/fatal_error.hpp"
#include "support/exported_files.hpp"
#include "support/raised.hpp"
#include "tovik_world.hpp"

namespace {

// Levels of more cells are loaded but not exported: the export's work grows
// with the cells (12,288 picture bytes and 16 vertices each), and a large
// level takes the same code paths as a small one, only slower. 64 cells keep
// the picture under 800 KB and a run at about a millisecond.
constexpr std::uint64_t MAX_EXPORT_CELLS = 64;

const char* const INPUT_NAMES[3] = {"level.hmp", "level.texmap", "level.bank"};
const char* const GLB_NAME = "level.glb";

std::string work_dir;
std::string home_dir;

// Back where libFuzzer was started, so that it writes the crash input there.
[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "level_fuzzer: %s\n", what.c_str());
  if (!home_dir.empty() && ::chdir(home_dir.c_str()) != 0) std::fprintf(stderr, "level_fuzzer: cannot return\n");
  std::abort();
}

int LowestFreeDescriptor() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open /dev/null");
  ::close(fd);
  return fd;
}

void WriteFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + name);
  while (size > 0) {
    ssize_t put = ::write(fd, data, size);
    if (put <= 0) Fail("cannot write " + name);
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  ::close(fd);
}

bool FileEquals(const std::string& name, const std::uint8_t* data, std::size_t size) {
  return testsupport::FileHash(name) == testsupport::BytesHash(data, size);
}

bool AnyOutputExists() {
  for (const char* name : testsupport::OUTPUT_NAMES) {
    if (::access(name, F_OK) == 0) return true;
  }
  return ::access(GLB_NAME, F_OK) == 0;
}

// "" when the GLB's header states its own length and its first chunk is JSON.
std::string GlbProblem() {
  const std::uint64_t size = std::filesystem::file_size(GLB_NAME);
  int fd = ::open(GLB_NAME, O_RDONLY | O_CLOEXEC);
  std::uint8_t header[20] = {};
  const bool read = fd >= 0 && ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
  if (fd >= 0) ::close(fd);
  if (!read || std::memcmp(header, "glTF", 4) != 0 || std::memcmp(header + 16, "JSON", 4) != 0)
    return "the GLB's header is wrong";
  std::uint32_t length;
  std::memcpy(&length, header + 8, 4);
  return length == size ? "" : "the GLB's header states another length than the file's";
}

void RemoveWorkDir() {
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
}

std::uint32_t Length(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vomesh-fuzz-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fail("cannot make a private folder");
  work_dir = pattern;
  home_dir = std::filesystem::current_path().string();
  std::atexit(RemoveWorkDir);
  vomesh::SetFatalHandler(testsupport::ThrowRaised);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;  // not even the two lengths
  const std::uint8_t* parts[3];
  std::size_t sizes[3];
  std::size_t left = size - 8;
  parts[0] = data + 8;
  sizes[0] = std::min<std::size_t>(Length(data), left);
  left -= sizes[0];
  parts[1] = parts[0] + sizes[0];
  sizes[1] = std::min<std::size_t>(Length(data + 4), left);
  left -= sizes[1];
  parts[2] = parts[1] + sizes[1];
  sizes[2] = left;

  // Compared within the run: between runs libFuzzer itself may open
  // descriptors (the symbolizer's pipes, for one).
  const int lowest_free_descriptor = LowestFreeDescriptor();

  // Outputs land in the current folder; libFuzzer's own files (crashes,
  // corpus) go where it was started, so the run goes there and back.
  if (::chdir(work_dir.c_str()) != 0) Fail("cannot enter " + work_dir);
  for (int f = 0; f < 3; ++f) WriteFile(INPUT_NAMES[f], parts[f], sizes[f]);
  for (const char* name : testsupport::OUTPUT_NAMES) ::unlink(name);
  ::unlink(GLB_NAME);

  bool loaded = false, exported = false;
  std::uint32_t width = 0, height = 0;
  try {
    vomesh::TWorld world;
    world.LoadFromFiles(INPUT_NAMES[0], INPUT_NAMES[2], INPUT_NAMES[1]);
    loaded = true;
    width = world.WidthInCells();
    height = world.HeightInCells();
    if (std::uint64_t{width} * height <= MAX_EXPORT_CELLS) {
      world.ExportToOBJ("heightmap.obj");
      world.ExportToGLB(GLB_NAME);
      exported = true;
    }
  } catch (const testsupport::TRaised& raised) {
    // Corrupt files end in one of these; a full disk, a denied access or
    // exhausted memory would be a fault of the run, not of the input.
    const vomesh::TErrorCode code = raised.error.code;
    if (code != vomesh::ERR_READ_PAST_EOF && code != vomesh::ERR_INVALID_INPUT && code != vomesh::ERR_RANGE &&
        code != EINVAL) {
      Fail(std::string("unexpected failure ") + raised.error.class_name + ": " + raised.error.message);
    }
    // Every test of the input comes before the first output file.
    if (AnyOutputExists()) Fail("a failed run left output files behind");
  }
  if (!loaded && AnyOutputExists()) Fail("output files exist though loading failed");
  // Completed or failed, a run renames or removes every temporary it staged.
  const std::vector<std::string> staged = testsupport::StagedTemporaries(".");
  if (!staged.empty()) Fail("the run left the staged temporary " + staged.front());
  if (exported) {
    std::string problem = testsupport::ExportedFilesProblem(".", width, height);
    if (problem.empty()) problem = GlbProblem();
    if (!problem.empty()) Fail(problem);
  }
  for (int f = 0; f < 3; ++f) {
    if (!FileEquals(INPUT_NAMES[f], parts[f], sizes[f])) Fail(std::string(INPUT_NAMES[f]) + " changed");
  }
  if (LowestFreeDescriptor() != lowest_free_descriptor) Fail("a descriptor was left open");
  if (::chdir(home_dir.c_str()) != 0) Fail("cannot return to " + home_dir);
  return 0;
}
