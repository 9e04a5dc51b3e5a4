#include "pc/time_of_day.hpp"

#include <ctime>

#include "pc/signals.hpp"

namespace talvemor {

std::uint64_t TimeOfDayClock::ticks_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm local{};
  time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &local);
  std::uint64_t ns = (static_cast<std::uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec)) *
                         1000000000ull +
                     static_cast<std::uint64_t>(ts.tv_nsec);
  // ticks = ns x 1193180 / (65536 x 10^9), without overflow.
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kTickDen / (kTickNum * 1000000000ull));
}

Real TimeOfDayClock::read() {
  check_interrupt();
  return reading_from_hundredths(hundredths_from_ticks(ticks_now()));
}

}  // namespace talvemor
