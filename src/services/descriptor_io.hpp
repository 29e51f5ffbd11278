// The two loops on platform descriptors that several layers share: opening
// a file and handing bytes to a descriptor, each going on after interrupted
// calls. They raise nothing and print nothing, so that the fatal report can
// use them without depending on the file layer.
#pragma once

#include <cstddef>
#include <string>

namespace vomesh {

// Linux moves at most this many bytes in one read or write call.
constexpr std::size_t MAX_TRANSFER = 0x7FFFF000;

// open(2) of `name` with close-on-exec added, tried again while a signal
// interrupts it; -1 with errno on failure. `mode` applies to a created file.
int OpenRetrying(const std::string& name, int flags, unsigned mode = 0666);

// Hands all n bytes to the platform handle `fd`, going on after interrupted
// and partial writes. False on a failure (errno tells which) or a write that
// takes nothing (errno 0).
bool WriteWhole(int fd, const void* data, std::size_t n);

}  // namespace vomesh
