/*
 * Turns the local wall clock into a tick count since midnight, and that into the show's reading,
 * set back by the time left out.
 */
#include "pc/time_of_day.hpp"

#include <chrono>
#include <ctime>

#include "pc/signals.hpp"

namespace talvemor {

namespace {

constexpr std::uint64_t kDayNs = 86400ull * 1000000000ull;

// The tick count since local midnight `back_ns` before now.
std::uint64_t ticks_before_now(std::uint64_t back_ns) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto part_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - whole).count();
  std::tm local{};
  const std::time_t secs = static_cast<std::time_t>(whole.count());
#ifdef _WIN32
  ::localtime_s(&local, &secs);
#else
  ::localtime_r(&secs, &local);
#endif
  std::uint64_t ns = (static_cast<std::uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)) *
                         1000000000ull +
                     static_cast<std::uint64_t>(part_ns);
  // The remainder keeps the step back under one day, so adding a single day below is enough: 30 s
  // back from 00:00:10 gives 86,410 - 30 = 86,380 s, which is 23:59:40.
  back_ns %= kDayNs;
  ns = ns >= back_ns ? ns - back_ns : ns + kDayNs - back_ns;
  // ticks = ns x 1193180 / (65536 x 10^9), without overflow.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kTickDen / (kTickNum * 1000000000ull));
}

}  // namespace

std::uint64_t TimeOfDayClock::ticks_now() { return ticks_before_now(0); }

Real TimeOfDayClock::read() {
  // Throws Interrupted once a stop is noted, so a loop that only polls the clock still ends.
  check_interrupt();
  return reading_from_hundredths(hundredths_from_ticks(ticks_before_now(left_out_ns_)));
}

}  // namespace talvemor
