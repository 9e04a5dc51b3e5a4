#pragma once
// Running installed programs and system tools as a user does: in a folder
// of one's choice, with a chosen environment, output kept.
#include <fcntl.h>
#include <sys/wait.h>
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

namespace talvemor::install_test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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
  int code = -1;  // exit code, or -1 after a signal
  std::string out, err;
};

// A fresh folder under the temporary directory, removed at the end.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name) {
    path = fs::temp_directory_path() / ("talvemor-install-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

struct Env {
  std::map<std::string, std::string> set;
  std::vector<std::string> unset{"DISPLAY", "WAYLAND_DISPLAY", "TALVEMOR_DATA"};
};

// Runs `argv` (argv[0] a path, or a name looked up in PATH) in `dir` with
// standard input from /dev/null.
inline Result run(const std::vector<std::string>& argv, const fs::path& dir, const Env& env = {}) {
  char out_name[] = "/tmp/talvemor-install-out-XXXXXX";
  char err_name[] = "/tmp/talvemor-install-err-XXXXXX";
  int out = ::mkstemp(out_name);
  int err = ::mkstemp(err_name);
  pid_t pid = ::fork();
  if (pid == 0) {
    for (auto& u : env.unset) ::unsetenv(u.c_str());
    for (auto& [k, v] : env.set) ::setenv(k.c_str(), v.c_str(), 1);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<std::string> copy = argv;
    std::vector<char*> args;
    for (auto& s : copy) args.push_back(s.data());
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out);
  ::close(err);
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out_name), slurp(err_name)};
  ::unlink(out_name);
  ::unlink(err_name);
  return r;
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
