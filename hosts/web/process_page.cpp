// The page's process: its worker has no signals, and the page plays only
// the emulated machines, paced by the page's own clock.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "hosts/process.hpp"

namespace talvemor {

void process_sleep_ns(std::uint64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

void process_check_stop() {}

void process_request_stop(int) {}

std::unique_ptr<ShowClock> process_time_of_day(ShowDriver&) {
  throw std::logic_error("the page plays only the emulated machines");
}

}  // namespace talvemor
