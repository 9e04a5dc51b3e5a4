#include <cerrno>
#include <ctime>

#include "hosts/driver.hpp"
#include "hosts/process.hpp"
#include "pc/signals.hpp"
#include "pc/time_of_day.hpp"

namespace talvemor {

void process_sleep_ns(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  // A signal cuts the sleep short and ends the run at once; one taken
  // before (in a viewer's wait that it woke) ends it before the sleep.
  check_interrupt();
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) check_interrupt();
}

void process_check_stop() { check_interrupt(); }

void process_request_stop(int exit_code) { request_stop(exit_code); }

std::unique_ptr<ShowClock> process_time_of_day(ShowDriver& driver) {
  auto tod = std::make_unique<TimeOfDayClock>();
  TimeOfDayClock* clock = tod.get();
  driver.on_pause([clock](std::uint64_t ns) { clock->leave_out(ns); });
  return tod;
}

}  // namespace talvemor
