#pragma once
// What the page's host (page_host.cpp) shares with its recording
// (page_record.cpp): the picture files the page handed over and the
// scripted clock's counts as the page passes them.
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/files.hpp"
#include "show/scripted_clock.hpp"

namespace talvemor {

FileServices& page_file_services();
// The picture file opened last ("credits.dat"), for a run-time error's
// report to name; forgotten before a run.
const std::string& page_last_file();
void page_forget_last_file();
// Seven counts, or nothing for null: the machine's own clock.
std::optional<ScriptedClock::Counts> page_counts(const std::uint32_t* counts);

}  // namespace talvemor
