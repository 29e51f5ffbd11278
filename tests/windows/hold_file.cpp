// A process that holds a file open with share mode 0, as an editor or a
// viewer may: no other process may read, write, rename or delete it while
// this one lives. Prints "held" once the file is open, then holds it until
// its standard input ends. Exit 1 when the file cannot be opened.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE held = ::CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ::CloseHandle(held);
  return 0;
}
