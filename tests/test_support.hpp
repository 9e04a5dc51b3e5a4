#pragma once
// Small helpers shared by the core tests.
#include <gtest/gtest.h>

#include <string>

#include "runtime/error.hpp"

namespace talvemor::testing {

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

}  // namespace talvemor::testing
