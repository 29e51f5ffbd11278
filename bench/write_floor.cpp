// write_floor: the floor that the benchmark compares vomesh with. It writes
// the given numbers of bytes to new files in one folder, each file from the
// same small buffer, the way a program would that had its output ready and
// only had to hand it to the file system. Usage:
//   write_floor [--block BYTES] [--lead BYTES] <folder> <bytes> [<bytes> ...]
// writes <folder>/floor_0.bin, floor_1.bin, ... in blocks of --block bytes
// (default 1 MiB), each file begun with one write of --lead bytes (default
// none; a picture header is such a write), and exits 0, or prints the
// failing call and exits 1.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t DEFAULT_BLOCK = 1 << 20;
constexpr std::uint64_t MAX_BLOCK = 1 << 30;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "write_floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr, "usage: write_floor [--block BYTES] [--lead BYTES] <folder> <bytes> [<bytes> ...]\n");
  std::exit(2);
}

std::uint64_t ParseCount(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-') {
    std::fprintf(stderr, "write_floor: not a byte count: %s\n", text);
    std::exit(2);
  }
  return value;
}

void WriteFile(const std::string& name, std::uint64_t bytes, std::uint64_t lead, const std::vector<char>& block) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Fail("open " + name);
  while (bytes > 0) {
    std::uint64_t want = lead > 0 ? lead : block.size();
    std::size_t n = bytes < want ? static_cast<std::size_t>(bytes) : static_cast<std::size_t>(want);
    ssize_t put = ::write(fd, block.data(), n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) Fail("write " + name);
    bytes -= static_cast<std::uint64_t>(put);
    lead -= lead > static_cast<std::uint64_t>(put) ? static_cast<std::uint64_t>(put) : lead;
  }
  if (::close(fd) < 0) Fail("close " + name);
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  std::uint64_t block_size = DEFAULT_BLOCK;
  std::uint64_t lead = 0;
  while (arg < argc && (std::strcmp(argv[arg], "--block") == 0 || std::strcmp(argv[arg], "--lead") == 0)) {
    if (arg + 1 >= argc) Usage();
    std::uint64_t value = ParseCount(argv[arg + 1]);
    if (std::strcmp(argv[arg], "--block") == 0) {
      if (value == 0 || value > MAX_BLOCK) Usage();
      block_size = value;
    } else {
      if (value > MAX_BLOCK) Usage();
      lead = value;
    }
    arg += 2;
  }
  if (argc - arg < 2) Usage();

  // Not zeros, so that no layer can treat the blocks as holes.
  std::vector<char> block(block_size > lead ? block_size : lead);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('0' + i % 61);

  const std::string folder = argv[arg++];
  for (int i = 0; arg < argc; ++arg, ++i) {
    WriteFile(folder + "/floor_" + std::to_string(i) + ".bin", ParseCount(argv[arg]), lead, block);
  }
  return 0;
}
