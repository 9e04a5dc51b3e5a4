#pragma once
// What the driver needs of the process it runs in. Each program that links
// the driver links one implementation: the native programs the one over
// pc/'s signals and time of day (hosts/process_native.cpp), the page its
// own (hosts/web/process_page.cpp). So the driver carries no POSIX code
// into the page, as a port's host seam does.
#include <cstdint>
#include <memory>

#include "show/clock.hpp"

namespace talvemor {

class ShowDriver;

// Waits `ns` of wall time; a stop asked for (a signal) cuts it short and
// ends the run.
void process_sleep_ns(std::uint64_t ns);
// Ends the run (throws) when a stop was asked for.
void process_check_stop();
// Asks for an end as a signal would (a viewer's Esc or window close).
void process_request_stop(int exit_code);
// The host machine's show clock, the time of day, which leaves out the
// time `driver` holds the show paused.
std::unique_ptr<ShowClock> process_time_of_day(ShowDriver& driver);

}  // namespace talvemor
