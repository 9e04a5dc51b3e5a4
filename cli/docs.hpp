#pragma once
// Manual pages and shell completions made from a program's own CLI11
// definition, so they always list what --help lists. The build runs each
// program with the hidden option --generate-docs DIR to write them.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace talvemor::clidocs {

// Text the command line does not hold: a paragraph, or with a tag an
// indented item under it (an environment variable, an exit code).
struct Entry {
  std::string tag, text;
};
struct Section {
  std::string title;
  std::vector<Entry> entries;
};

struct Manual {
  int section = 1;
  std::string source;                  // "talvemor 0.1.0"
  std::string manual;                  // "User Commands"
  std::vector<Entry> description;      // after the program's own description
  std::vector<Section> after_options;  // ENVIRONMENT, EXIT STATUS, ...
};

std::string man_page(const CLI::App& app, const Manual& m);
// A completion for bash using only its builtins: options, subcommands, the
// values an option is checked against (the "{a,b,c}" a check adds to its
// type name: CLI::IsMember, clidocs::one_of), files and folders.
std::string bash_completion(const CLI::App& app);
// The same for zsh's completion system (#compdef).
std::string zsh_completion(const CLI::App& app);

// The names the three files get in the folder: NAME.SECTION, NAME.bash and
// _NAME.
struct DocFiles {
  std::string man, bash, zsh;
};
DocFiles doc_file_names(const CLI::App& app, const Manual& m);

// The hidden option --generate-docs DIR. Given, it ends the parse at once
// with CLI::Success, before any other check; the program then calls
// write() instead of running.
class DocsOption {
 public:
  DocsOption(CLI::App& app, Manual m);
  bool requested() const { return !dir_.empty(); }
  // Writes the three files into the folder; returns the exit code (0, or 1
  // after saying on `err` what could not be written).
  int write(std::ostream& err) const;
  // Parses the command line as the tools do: --help and --version print
  // and end, --generate-docs writes the files and ends, a bad command line
  // is one line on standard error (usage_error). `check` runs after the
  // parse, for what CLI11 cannot check itself (it throws CLI::ParseError).
  // Returns the exit code to end with, or nothing when the program runs.
  std::optional<int> parse(int argc, char** argv, const std::function<void()>& check = {});

 private:
  CLI::App& app_;
  Manual manual_;
  std::string dir_;
};

}  // namespace talvemor::clidocs
