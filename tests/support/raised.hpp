// The fatal end of a run turned into an exception, for code that runs the
// converter inside its own process: the tests and the fuzz target. Depends on
// no test framework.
#pragma once

#include "services/fatal_error.hpp"

namespace testsupport {

// The error that ended a run inside the process.
struct TRaised {
  vomesh::TRunError error;
};

// A fatal handler that throws TRaised. The routines registered with
// AtFatalEnd (staged outputs removed, standard output written out) have run
// by the time it is called.
[[noreturn]] void ThrowRaised(const vomesh::TRunError& error);

// While alive, a failed check throws TRaised instead of ending the process.
class TCatchFatal {
 public:
  TCatchFatal();
  ~TCatchFatal();
  TCatchFatal(const TCatchFatal&) = delete;
  TCatchFatal& operator=(const TCatchFatal&) = delete;
};

}  // namespace testsupport
