#pragma once
// Options whose value is one of a fixed set of names, and the nearest names
// to a word that is none of them, for the line that refuses it.
#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace talvemor::clidocs {

// The candidates `word` was most likely meant as, in their order: those it
// begins (three letters at least), else those a few typing slips away
// (letters added, dropped, changed or swapped; letter case ignored). Empty
// when none is that close.
std::vector<std::string> nearest(std::string_view word, const std::vector<std::string>& candidates);

// "did you mean a or b?", or "" when nothing is near.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

// A check that the value is one of `names`. Its description "{a,b,c}" joins
// the option's type name, where the manual page and the completions find
// the values (--help shows the type name before the colon only). Another
// value is refused with the names and the nearest of them.
CLI::Validator one_of(std::vector<std::string> names);

// An option taking one of the names of `table` (a name table: find(),
// names()), storing the value that name stands for into `target`. The
// table must outlive the option.
template <class Table, class Target>
CLI::Option* add_choice(CLI::App& app, const std::string& name, Target& target, const Table& table,
                        const std::string& help) {
  return app
      .add_option_function<std::string>(
          name,
          [&target, &table](const std::string& v) {
            if (auto value = table.find(v)) target = *value;
          },
          help)
      ->check(one_of(table.names()));
}

}  // namespace talvemor::clidocs
