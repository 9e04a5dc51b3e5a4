#include "cli/usage.hpp"

#include <CLI/CLI.hpp>
#include <ostream>
#include <string>

namespace talvemor::clidocs {

namespace {

// CLI11 asks for a required command before it looks at the words left
// over, so "prog frobnicate" would only hear that a command is required:
// the word no command took is the problem to name.
std::string problem_of(const CLI::App& app, const CLI::ParseError& e) {
  std::size_t needed = app.get_require_subcommand_min();
  if (needed > 0 && app.get_subcommands().empty() && !app.remaining().empty() &&
      std::string(e.what()) == CLI::RequiredError::Subcommand(needed).what())
    return CLI::ExtrasError(app.remaining()).what();
  return e.what();
}

}  // namespace

int usage_error(const CLI::App& app, const CLI::ParseError& e, std::ostream& err) {
  err << app.get_name() << ": " << problem_of(app, e) << "\nRun with --help for more information.\n";
  return kUsageExit;
}

}  // namespace talvemor::clidocs
