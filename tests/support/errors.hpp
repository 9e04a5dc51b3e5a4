#pragma once
// What a run-time error says, for tests that expect one.
#include <gtest/gtest.h>

#include <string>

#include "runtime/error.hpp"

namespace talvemor::test {

// The message of the RunError that `f` raises, or "" when it raises none.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

}  // namespace talvemor::test
