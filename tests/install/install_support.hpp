#pragma once
// Running installed programs and system tools as a user does (through the
// tests' process runner), and reading what they print.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::install_test {

namespace fs = std::filesystem;

using test::slurp;
using test::list_folder;
using test::TempDir;

// A short fingerprint of a file's bytes (FNV-1a), so that a mismatch of
// pictures prints two lines, not two pictures.
inline std::string fingerprint(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%zu bytes, %016llx", bytes.size(), static_cast<unsigned long long>(h));
  return buf;
}

struct Result {
  int code = -1;  // exit code, or -1 after a signal or the time limit
  std::string out, err;
};

struct Env {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset{"TALVEMOR_DATA"};  // besides the display, which no test gets
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) in `dir`.
inline Result run(const std::vector<std::string>& argv, const fs::path& dir, const Env& env = {},
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  test::Launch l(argv.at(0), std::vector<std::string>(argv.begin() + 1, argv.end()));
  l.in(dir);
  for (auto& [k, v] : env.set) l.env(k, v);
  for (auto& u : env.unset) l.without(u);
  test::Outcome o = test::run(l, limit);
  return {o.exited ? o.code : -1, o.out, o.err};
}

// True when `name` is a program in PATH.
inline bool have(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return true;
  return false;
}

// The long and short option names a --help text lists in its option
// column (lines that start with a few blanks and then a dash; wrapped
// descriptions are indented further).
inline std::set<std::string> options_in_help(const std::string& help) {
  std::set<std::string> out;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t i = line.find_first_not_of(' ');
    if (i == 0 || i > 5 || i == std::string::npos || line[i] != '-') continue;
    // "-h,--help", "--machine NAME", "-h, --help": names until the first
    // blank that is not after a comma.
    std::string names;
    for (std::size_t k = i; k < line.size(); ++k) {
      if (line[k] == ' ' && !(k > 0 && line[k - 1] == ',')) break;
      names += line[k];
    }
    std::stringstream parts(names);
    std::string n;
    while (std::getline(parts, n, ',')) {
      while (!n.empty() && n.front() == ' ') n.erase(n.begin());
      std::size_t eq = n.find_first_of("=[ ");
      if (eq != std::string::npos) n.resize(eq);
      if (n.size() > 1 && n[0] == '-') out.insert(n);
    }
  }
  return out;
}

inline std::set<std::string> words_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  std::string w;
  while (in >> w) out.insert(w);
  return out;
}

}  // namespace talvemor::install_test
