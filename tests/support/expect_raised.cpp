// ExpectRaised of support/test_support.hpp, on its own: it needs no POSIX
// call, so the Windows unit tests build it too.
#include <gtest/gtest.h>

#include "support/raised.hpp"
#include "support/test_support.hpp"

namespace testsupport {

vomesh::TRunError ExpectRaised(const std::function<void()>& fn) {
  TCatchFatal catching;
  try {
    fn();
  } catch (const TRaised& raised) {
    return raised.error;
  }
  ADD_FAILURE() << "the operation did not fail";
  return {"", "", 0, "", ""};
}

}  // namespace testsupport
