#pragma once
// The program run on a pseudo-terminal, as its controlling terminal, and
// the wait for the first frame it draws there.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "tests/support/pty.hpp"

namespace talvemor::faults {

using test::Pty;

// The end of a synchronized update: a whole frame has been written.
inline constexpr std::string_view kFrameEnd = "\x1b[?2026l";

inline Launch on_terminal(Pty& pty, std::vector<std::string> args) {
  Launch l(std::move(args));
  l.on_terminal(pty.slave(), pty.master());
  return l;
}

inline ::testing::AssertionResult frame_came(Pty& pty, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (pty.wait_for(kFrameEnd, limit)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no frame came";
}

}  // namespace talvemor::faults
