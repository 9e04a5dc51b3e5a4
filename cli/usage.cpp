#include "cli/usage.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>
#include <string>

#include "cli/choices.hpp"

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

// The long option names `app` and the commands chosen take.
void option_names(const CLI::App& app, std::vector<std::string>& out) {
  for (const CLI::Option* o : app.get_options([](const CLI::Option* o) { return !o->get_group().empty(); }))
    for (const std::string& l : o->get_lnames()) out.push_back("--" + l);
  for (const CLI::App* s : app.get_subcommands()) option_names(*s, out);
}

// For a word nothing took: the nearest option to one that looks like an
// option, the nearest command to a word where a command is wanted.
std::string hint_for_extras(const CLI::App& app) {
  std::vector<std::string> options;
  option_names(app, options);
  std::vector<std::string> commands;
  if (app.get_subcommands().empty())
    for (const CLI::App* s : app.get_subcommands([](const CLI::App* s) { return !s->get_group().empty(); }))
      commands.push_back(s->get_name());
  for (std::string word : app.remaining(true)) {
    std::string hint;
    if (word.rfind("--", 0) == 0) {
      word = word.substr(0, word.find('='));
      hint = did_you_mean(word, options);
    } else if (!commands.empty()) {
      hint = did_you_mean(word, commands);
    }
    if (!hint.empty()) return hint;
  }
  return "";
}

// The line as it shows: control characters (a newline in a value, say)
// written as escapes, so that it stays one line and shows what was typed.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int usage_error(const CLI::App& app, const CLI::ParseError& e, std::ostream& err) {
  std::string problem = problem_of(app, e);
  if (dynamic_cast<const CLI::ExtrasError*>(&e) || problem != e.what())
    if (std::string hint = hint_for_extras(app); !hint.empty()) problem += "; " + hint;
  err << app.get_name() << ": " << escaped(problem) << "\nRun with --help for more information.\n";
  return kUsageExit;
}

}  // namespace talvemor::clidocs
