#include "cli/docs.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>

#include "cli/usage.hpp"

namespace talvemor::clidocs {

namespace {

// What the documents need of one option or positional argument.
struct Arg {
  std::vector<std::string> names;  // "-h", "--help"; empty for a positional
  std::string positional;          // its name
  std::string value;               // the value's name as --help shows it; empty for a flag
  std::vector<std::string> choices;
  enum class Path { None, File, Dir } path = Path::None;
  std::string help;
};

bool hidden(const CLI::Option* o) { return o->get_group().empty(); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The allowed values of a checked option, from its type name as CLI11
// writes it: "TEXT:{a,b,c}" (a mapping shows as "{a->x,b->y}").
std::vector<std::string> choices_of(const std::string& type) {
  std::vector<std::string> out;
  std::size_t open = type.find(":{");
  if (open == std::string::npos) return out;
  std::size_t close = type.find('}', open);
  if (close == std::string::npos) return out;
  std::stringstream items(type.substr(open + 2, close - open - 2));
  std::string item;
  while (std::getline(items, item, ',')) {
    if (std::size_t arrow = item.find("->"); arrow != std::string::npos) item.resize(arrow);
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

// Text on one line, runs of blanks as one space.
std::string one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// `formatter`, when the program has one, writes the description exactly as
// --help shows it (with what the option needs or excludes, say).
Arg arg_of(const CLI::Option* o, const CLI::Formatter* formatter) {
  Arg a;
  for (auto& s : o->get_snames()) a.names.push_back("-" + s);
  for (auto& l : o->get_lnames()) a.names.push_back("--" + l);
  if (!o->nonpositional()) a.positional = o->get_name(true, false);
  if (o->get_type_size() != 0 || !o->nonpositional()) {
    a.value = o->get_type_name();
    a.choices = choices_of(a.value);
    std::string kind = upper(a.value.substr(0, a.value.find(':')));
    if (kind == "DIR" || kind == "FOLDER") {
      a.path = Arg::Path::Dir;
    } else if (kind == "FILE" || kind == "PATH" || (!o->nonpositional() && a.choices.empty())) {
      a.path = Arg::Path::File;
    }
  }
  a.help = one_line(formatter ? formatter->make_option_desc(o) : o->get_description());
  return a;
}

const CLI::Formatter* formatter_of(const CLI::App& app) {
  return dynamic_cast<const CLI::Formatter*>(app.get_formatter().get());
}

std::vector<Arg> options_of(const CLI::App& app) {
  std::vector<Arg> out;
  for (const CLI::Option* o : app.get_options([](const CLI::Option* o) { return o->nonpositional() && !hidden(o); }))
    out.push_back(arg_of(o, formatter_of(app)));
  return out;
}

std::vector<Arg> positionals_of(const CLI::App& app) {
  std::vector<Arg> out;
  for (const CLI::Option* o : app.get_options([](const CLI::Option* o) { return !o->nonpositional(); }))
    out.push_back(arg_of(o, formatter_of(app)));
  return out;
}

std::vector<const CLI::App*> subcommands_of(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App* s) { return !s->get_name().empty() && !s->get_group().empty(); });
}

// The text after "NAME: " when the description starts so.
std::string summary_of(const CLI::App& app) {
  std::string d = app.get_description();
  std::string lead = app.get_name() + ": ";
  if (d.rfind(lead, 0) == 0) d = d.substr(lead.size());
  while (!d.empty() && (d.back() == '.' || d.back() == ' ')) d.pop_back();
  return d;
}

// --- roff -----------------------------------------------------------

// Text safe for roff: backslashes and hyphens escaped, other than ASCII
// as named characters, and no line starting with a control character.
std::string roff(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((out.empty() || out.back() == '\n') && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // One UTF-8 sequence as \[uXXXX].
      int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
      std::uint32_t cp = c & (0x3Fu >> extra);
      for (int k = 0; k < extra && i + 1 < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out;
}

std::string bold(const std::string& s) { return "\\fB" + roff(s) + "\\fR"; }
std::string italic(const std::string& s) { return "\\fI" + roff(s) + "\\fR"; }

std::string join_names(const Arg& a) {
  std::string out;
  for (std::size_t i = 0; i < a.names.size(); ++i) out += (i ? ", " : "") + bold(a.names[i]);
  return out;
}

void man_args(std::ostream& out, const std::vector<Arg>& args) {
  for (const Arg& a : args) {
    out << ".TP\n";
    if (a.positional.empty()) {
      out << join_names(a);
      if (!a.value.empty()) out << " " << italic(a.value);
    } else {
      out << italic(a.positional);
    }
    out << "\n" << roff(a.help) << "\n";
  }
}

std::string synopsis_of(const std::vector<Arg>& options, const std::vector<Arg>& positionals) {
  std::string out;
  for (const Arg& a : options) {
    if (a.names.back() == "--help") continue;
    out += "[" + bold(a.names.back());
    if (!a.value.empty()) out += " " + italic(a.value.substr(0, a.value.find(':')));
    out += "]\n";
  }
  for (const Arg& a : positionals) out += italic(a.positional) + "\n";
  return out;
}

void man_entries(std::ostream& out, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.tag.empty()) {
      out << ".PP\n" << roff(e.text) << "\n";
    } else {
      out << ".TP\n" << bold(e.tag) << "\n" << roff(e.text) << "\n";
    }
  }
}

// --- shells ---------------------------------------------------------

std::string words(const std::vector<std::string>& w) {
  std::string out;
  for (auto& s : w) out += (out.empty() ? "" : " ") + s;
  return out;
}

// A name usable in a shell function's name.
std::string ident(const std::string& s) {
  std::string out;
  for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

// The bash `case` arms that complete the value after an option.
void bash_values(std::ostream& out, const std::vector<Arg>& options, const std::string& indent) {
  for (const Arg& a : options) {
    if (a.value.empty()) continue;
    std::string pattern;
    for (auto& n : a.names) pattern += (pattern.empty() ? "" : "|") + n;
    out << indent << pattern << ")\n";
    if (!a.choices.empty()) {
      out << indent << "  COMPREPLY=($(compgen -W '" << words(a.choices) << "' -- \"$cur\"))\n";
    } else if (a.path == Arg::Path::Dir) {
      out << indent << "  compopt -o filenames 2>/dev/null\n"
          << indent << "  COMPREPLY=($(compgen -d -- \"$cur\"))\n";
    } else if (a.path == Arg::Path::File) {
      out << indent << "  compopt -o filenames 2>/dev/null\n"
          << indent << "  COMPREPLY=($(compgen -f -- \"$cur\"))\n";
    } else {
      out << indent << "  COMPREPLY=()\n";
    }
    out << indent << "  return\n" << indent << "  ;;\n";
  }
}

std::vector<std::string> all_names(const std::vector<Arg>& options) {
  std::vector<std::string> out;
  for (const Arg& a : options)
    for (auto& n : a.names) out.push_back(n);
  return out;
}

// Text inside single quotes in a zsh _arguments spec, in brackets.
std::string zsh_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else if (c == '[' || c == ']' || c == ':' || c == '\\') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string zsh_action(const Arg& a) {
  if (!a.choices.empty()) return "(" + words(a.choices) + ")";
  if (a.path == Arg::Path::Dir) return "_files -/";
  if (a.path == Arg::Path::File) return "_files";
  return " ";
}

std::string zsh_name(const std::string& s) {
  std::string out;
  for (char c : s) out += (c == ':' || c == ' ') ? '_' : c;
  return out;
}

void zsh_specs(std::ostream& out, const std::vector<Arg>& options, const std::vector<Arg>& positionals,
               const std::string& indent) {
  for (const Arg& a : options) {
    // zsh shows one line for each: the description without its default.
    std::string help = zsh_text(a.help.substr(0, a.help.find(" (default")));
    std::string exclusive;
    if (a.names.size() > 1) exclusive = "(" + words(a.names) + ")";
    for (auto& n : a.names) {
      out << indent << "'" << exclusive << n << (a.value.empty() || n.size() == 2 ? "" : "=") << "[" << help << "]";
      if (!a.value.empty()) out << ":" << zsh_text(zsh_name(a.value.substr(0, a.value.find(':')))) << ":" << zsh_action(a);
      out << "' \\\n";
    }
  }
  int i = 1;
  for (const Arg& a : positionals)
    out << indent << "'" << i++ << ":" << zsh_text(a.positional) << ":" << zsh_action(a) << "' \\\n";
}

// Paragraphs of the form "Title: text" as sections; any other paragraph
// joins the one before it (or a section "Notes").
std::vector<Section> footer_sections(const std::string& footer) {
  std::vector<Section> out;
  std::size_t at = 0;
  while (at < footer.size()) {
    std::size_t end = footer.find("\n\n", at);
    if (end == std::string::npos) end = footer.size();
    std::string para = one_line(footer.substr(at, end - at));
    at = end + 2;
    if (para.empty()) continue;
    std::size_t colon = para.find(": ");
    if (colon != std::string::npos && colon < 30 && para.find_first_of(".,;(") > colon) {
      std::string text = para.substr(colon + 2);
      text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      out.push_back({para.substr(0, colon), {{"", text}}});
    } else {
      if (out.empty()) out.push_back({"Notes", {}});
      out.back().entries.push_back({"", para});
    }
  }
  return out;
}

}  // namespace

std::string man_page(const CLI::App& app, const Manual& m) {
  std::ostringstream out;
  const std::string& name = app.get_name();
  out << ".\\\" Made by " << name << " --generate-docs from its command line; do not edit.\n";
  out << ".TH " << roff(upper(name)) << " " << m.section << " \"\" \"" << roff(m.source) << "\" \"" << roff(m.manual)
      << "\"\n";
  // Ragged right and no hyphens: option names and values stay whole.
  out << ".nh\n.ad l\n";
  out << ".SH NAME\n" << roff(name) << " \\- " << roff(summary_of(app)) << "\n";

  auto subs = subcommands_of(app);
  out << ".SH SYNOPSIS\n";
  if (subs.empty()) {
    out << ".B " << roff(name) << "\n" << synopsis_of(options_of(app), positionals_of(app));
  } else {
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (i) out << ".br\n";
      out << ".B " << roff(name) << " " << roff(subs[i]->get_name()) << "\n"
          << synopsis_of(options_of(*subs[i]), positionals_of(*subs[i]));
    }
  }

  std::string lead = summary_of(app);
  if (!lead.empty()) lead[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(lead[0])));
  out << ".SH DESCRIPTION\n" << roff(lead) << ".\n";
  man_entries(out, m.description);

  out << ".SH OPTIONS\n";
  man_args(out, options_of(app));
  man_args(out, positionals_of(app));
  if (!subs.empty()) {
    out << ".SH COMMANDS\n";
    for (const CLI::App* s : subs) {
      out << ".SS " << bold(s->get_name()) << "\n" << roff(s->get_description()) << "\n";
      man_args(out, positionals_of(*s));
      man_args(out, options_of(*s));
    }
  }
  // The help's closing notes ("Keys: ...", one paragraph each) become
  // sections of their own, followed by the manual's text of the same title.
  std::vector<Section> sections = footer_sections(app.get_footer());
  for (const Section& s : m.after_options) {
    auto same = std::find_if(sections.begin(), sections.end(), [&](const Section& f) { return upper(f.title) == upper(s.title); });
    if (same == sections.end()) {
      sections.push_back(s);
    } else {
      same->entries.insert(same->entries.end(), s.entries.begin(), s.entries.end());
    }
  }
  for (const Section& s : sections) {
    out << ".SH " << roff(upper(s.title)) << "\n";
    man_entries(out, s.entries);
  }
  return out.str();
}

std::string bash_completion(const CLI::App& app) {
  std::ostringstream out;
  const std::string& name = app.get_name();
  std::string fn = "_" + ident(name);
  auto subs = subcommands_of(app);
  out << "# bash completion for " << name << "; made by " << name
      << " --generate-docs from its command line, do not edit.\n"
      << fn << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      << "  # --option=value arrives as three words: the option, '=' and the value.\n"
      << "  if [[ $cur == = ]]; then cur=; fi\n"
      << "  if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then prev=${COMP_WORDS[COMP_CWORD-2]}; fi\n";
  if (subs.empty()) {
    out << "  case $prev in\n";
    bash_values(out, options_of(app), "    ");
    out << "  esac\n";
    auto pos = positionals_of(app);
    out << "  if [[ $cur == -* ]]; then\n"
        << "    COMPREPLY=($(compgen -W '" << words(all_names(options_of(app))) << "' -- \"$cur\"))\n";
    if (!pos.empty()) {
      out << "  else\n"
          << "    compopt -o filenames 2>/dev/null\n"
          << "    COMPREPLY=($(compgen " << (pos[0].path == Arg::Path::Dir ? "-d" : "-f") << " -- \"$cur\"))\n";
    } else {
      out << "  else\n"
          << "    COMPREPLY=($(compgen -W '" << words(all_names(options_of(app))) << "' -- \"$cur\"))\n";
    }
    out << "  fi\n";
  } else {
    std::vector<std::string> sub_names;
    for (const CLI::App* s : subs) sub_names.push_back(s->get_name());
    out << "  local i sub=\n"
        << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
        << "    case ${COMP_WORDS[i]} in\n"
        << "      " << [&] {
             std::string p;
             for (auto& s : sub_names) p += (p.empty() ? "" : "|") + s;
             return p;
           }() << ") sub=${COMP_WORDS[i]}; break ;;\n"
        << "    esac\n"
        << "  done\n"
        << "  case $sub in\n"
        << "    '')\n"
        << "      COMPREPLY=($(compgen -W '" << words(sub_names) << " " << words(all_names(options_of(app)))
        << "' -- \"$cur\"))\n"
        << "      ;;\n";
    for (const CLI::App* s : subs) {
      auto opts = options_of(*s);
      out << "    " << s->get_name() << ")\n"
          << "      case $prev in\n";
      bash_values(out, opts, "        ");
      out << "      esac\n"
          << "      if [[ $cur == -* ]]; then\n"
          << "        COMPREPLY=($(compgen -W '" << words(all_names(opts)) << "' -- \"$cur\"))\n"
          << "      else\n"
          << "        compopt -o filenames 2>/dev/null\n"
          << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
          << "      fi\n"
          << "      ;;\n";
    }
    out << "  esac\n";
  }
  out << "}\n"
      << "complete -F " << fn << " " << name << "\n";
  return out.str();
}

std::string zsh_completion(const CLI::App& app) {
  std::ostringstream out;
  const std::string& name = app.get_name();
  auto subs = subcommands_of(app);
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << "; made by " << name
      << " --generate-docs from its command line, do not edit.\n";
  if (subs.empty()) {
    out << "_arguments -s \\\n";
    zsh_specs(out, options_of(app), positionals_of(app), "  ");
    out << "  && return 0\n";
    return out.str();
  }
  out << "local curcontext=$curcontext state line\n"
      << "typeset -A opt_args\n"
      << "_arguments -C \\\n";
  zsh_specs(out, options_of(app), {}, "  ");
  out << "  '1:command:->command' \\\n"
      << "  '*::argument:->argument' && return 0\n"
      << "case $state in\n"
      << "  command)\n"
      << "    local -a commands\n"
      << "    commands=(\n";
  for (const CLI::App* s : subs)
    out << "      '" << zsh_text(s->get_name()) << ":" << zsh_text(s->get_description()) << "'\n";
  out << "    )\n"
      << "    _describe -t commands command commands\n"
      << "    ;;\n"
      << "  argument)\n"
      << "    case $line[1] in\n";
  for (const CLI::App* s : subs) {
    out << "      " << s->get_name() << ")\n"
        << "        _arguments -s \\\n";
    zsh_specs(out, options_of(*s), positionals_of(*s), "          ");
    out << "          && return 0\n"
        << "        ;;\n";
  }
  out << "    esac\n"
      << "    ;;\n"
      << "esac\n";
  return out.str();
}

DocFiles doc_file_names(const CLI::App& app, const Manual& m) {
  const std::string& name = app.get_name();
  return {name + "." + std::to_string(m.section), name + ".bash", "_" + name};
}

DocsOption::DocsOption(CLI::App& app, Manual m) : app_(app), manual_(std::move(m)) {
  app.add_option_function<std::string>(
         "--generate-docs",
         [this](const std::string& dir) {
           dir_ = dir.empty() ? "." : dir;
           throw CLI::Success();
         },
         "Write the manual page and the bash and zsh completions into DIR")
      ->type_name("DIR")
      ->trigger_on_parse()
      ->group("");
}

std::optional<int> DocsOption::parse(int argc, char** argv, const std::function<void()>& check) {
  try {
    app_.parse(argc, argv);
    if (check) check();
  } catch (const CLI::CallForHelp& e) {
    return app_.exit(e);
  } catch (const CLI::Success& e) {
    return requested() ? write(std::cerr) : app_.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error(app_, e, std::cerr);
  }
  return std::nullopt;
}

int DocsOption::write(std::ostream& err) const {
  DocFiles names = doc_file_names(app_, manual_);
  std::pair<std::string, std::string> files[] = {
      {names.man, man_page(app_, manual_)},
      {names.bash, bash_completion(app_)},
      {names.zsh, zsh_completion(app_)},
  };
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  for (auto& [file, text] : files) {
    std::string path = dir_ + "/" + file;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    if (!f) {
      err << app_.get_name() << ": cannot write " << path << "\n";
      return 1;
    }
  }
  return 0;
}

}  // namespace talvemor::clidocs
