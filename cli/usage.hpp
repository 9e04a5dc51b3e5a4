#pragma once
// What a program says when CLI11 rejects its command line: one line naming
// the problem and where the help is, never the whole usage.
#include <iosfwd>

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace talvemor::clidocs {

// The exit code of a bad command line.
inline constexpr int kUsageExit = 2;

// Writes "NAME: PROBLEM" and "Run with --help for more information." on
// `err` (NAME: the app's name) and returns kUsageExit.
int usage_error(const CLI::App& app, const CLI::ParseError& e, std::ostream& err);

}  // namespace talvemor::clidocs
