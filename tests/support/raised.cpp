/*
 * While a TCatchFatal lives, the converter's fatal handler throws TRaised carrying the run error.
 */
#include "support/raised.hpp"

namespace testsupport {

void ThrowRaised(const vomesh::TRunError& error) { throw TRaised{error}; }

TCatchFatal::TCatchFatal() { vomesh::SetFatalHandler(ThrowRaised); }
TCatchFatal::~TCatchFatal() { vomesh::SetFatalHandler(nullptr); }

}  // namespace testsupport
