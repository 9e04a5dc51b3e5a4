// Lines libraries write to standard error by themselves: x264's are held
// back, its error kept for the program's own line; everything else passes
// whole, also when another thread writes between the two halves of one.
#include "hosts/library_lines.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "tests/support/captured_fd.hpp"

namespace talvemor {
namespace {

TEST(LibraryLines, X264sAreHeldAndTheRestPasses) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "only the GNU C library's stderr can be replaced";
#else
  hold_library_lines();
  held_library_error();  // none from before
  test::CapturedFd err(STDERR_FILENO);
  // As x264 writes: its prefix, then the message.
  std::fputs("x264 [error]: ", stderr);
  std::fputs("malloc of size 5 failed\n", stderr);
  EXPECT_EQ(held_library_error(), "x264: malloc of size 5 failed");
  EXPECT_EQ(held_library_error(), "");
  std::fputs("x264 [warning]: ", stderr);
  std::fputs("not an error\n", stderr);
  std::fprintf(stderr, "another library: %d\n", 7);
  // Both in one write, and a line after it.
  std::fputs("x264 [error]: invalid size of malloc: -1\nthen a line of another\n", stderr);
  // Another thread's line between the halves of x264's.
  std::promise<void> prefix_written, other_written;
  std::thread x264([&] {
    std::fputs("x264 [error]: ", stderr);
    prefix_written.set_value();
    other_written.get_future().wait();
    std::fputs("malloc of size 9 failed\n", stderr);
  });
  prefix_written.get_future().wait();
  std::fputs("meanwhile\n", stderr);
  other_written.set_value();
  x264.join();
  EXPECT_EQ(err.take(), "another library: 7\nthen a line of another\nmeanwhile\n");
  EXPECT_EQ(held_library_error(), "x264: malloc of size 9 failed");
#endif
}

}  // namespace
}  // namespace talvemor
