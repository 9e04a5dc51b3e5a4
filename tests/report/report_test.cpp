// The run-time error report comes out whole when no memory is left: the
// report line is made and written without allocating.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pc/console.hpp"
#include "runtime/error.hpp"
#include "tests/support/captured_fd.hpp"

namespace {
std::atomic<bool> g_refuse{false};
}  // namespace

// Every allocation in this program fails while g_refuse is set.
void* operator new(std::size_t n) {
  if (g_refuse) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// GCC takes the free() in a replaced delete for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace talvemor {
namespace {

struct Refused {
  Refused() { g_refuse = true; }
  ~Refused() { g_refuse = false; }
};

struct ReportCase {
  const char* name;
  const char* message;
  Address where;
  const char* line;
};

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportWithoutMemory : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportWithoutMemory, ComesOutWhole) {
  const ReportCase& c = GetParam();
  const RunError e(c.message, c.where);
  test::CapturedFd out(STDOUT_FILENO);
  {
    Refused none;
    run_time_error_report(e);
  }
  EXPECT_EQ(out.take(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Report, ReportWithoutMemory,
    ::testing::Values(
        ReportCase{"out_of_memory", msg::kOutOfMemory, at::kArrays,
                   "\r\nOut of memory in module TALVEMOR at address 0000:0120\r\n"},
        ReportCase{"longest_message", msg::kPathFileAccessError, at::kLoadPicture,
                   "\r\nPath/File access error in module TALVEMOR at address 0000:0360\r\n"},
        ReportCase{"every_hex_digit", msg::kOverflow, Address{0x89AB, 0xCDEF},
                   "\r\nOverflow in module TALVEMOR at address 89AB:CDEF\r\n"},
        ReportCase{"no_message", nullptr, at::kShow, "\r\nUnprintable error in module TALVEMOR at address 0000:0580\r\n"},
        // Longer than any the show has: cut short, the place still shown.
        ReportCase{"overlong_message",
                   "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789",
                   at::kShow,
                   "\r\n012345678901234567890123456789012345678901234567890123456789012345678901234567890123"
                   " in module TALVEMOR at address 0000:0580\r\n"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace talvemor
