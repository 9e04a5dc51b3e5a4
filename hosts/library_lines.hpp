#pragma once
// Lines that a library writes straight to standard error, outside any log
// the program can route: x264 reports an allocation that failed so
// ("x264 [error]: malloc of size N failed"), from inside its allocator,
// before the program's own line about the same failure. Held back, such
// a line reaches the user only as part of the program's line.
#include <string>

namespace talvemor {

// From here on the C library's stderr stream passes everything to
// standard error except those lines. Call before any thread starts.
// Only the GNU C library lets its stderr be replaced; elsewhere this does
// nothing and the lines still come.
void hold_library_lines();

// The last error line held back since the last call, as "x264: what it
// said"; "" when there is none.
std::string held_library_error();

}  // namespace talvemor
