/*
 * Prints the flashing notice on a terminal, waits briefly for a key, and keeps the answer "never
 * again" as one line in a per-user settings file. Reading and writing both ask settings_file for
 * the place, so they agree on it as long as the environment stays the same.
 */
#include "hosts/flash/warning.hpp"

#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace talvemor::flash {

namespace {

// Without its blanks this must equal the text flash_warning_wanted compares with, or the
// remembered choice would not be recognised.
constexpr std::string_view kOffLine = "flash-warning = off";

std::string trimmed(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// A write may take only part of the text, so the rest is offered again; an error ends it silently,
// as the notice is not worth stopping for.
void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::filesystem::path settings_file() {
#ifdef _WIN32
  if (const char* a = std::getenv("APPDATA"); a && *a) return std::filesystem::path(a) / "talvemor/settings";
#endif
  // A relative XDG_CONFIG_HOME is ignored and HOME is tried next.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return std::filesystem::path(x) / "talvemor/settings";
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".config/talvemor/settings";
  return {};
}

bool flash_warning_wanted() {
  const auto path = settings_file();
  if (path.empty()) return true;
  // A file that cannot be opened yields no lines, so the notice is shown.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    line = trimmed(line);
    std::string squeezed;
    for (char c : line)
      if (c != ' ' && c != '\t') squeezed += c;
    if (squeezed == "flash-warning=off") return false;
  }
  return true;
}

bool remember_no_flash_warning() {
  const auto path = settings_file();
  if (path.empty()) return false;
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    // Lines already starting with the key are dropped, so repeated calls leave one such line.
    for (std::string line; std::getline(in, line);)
      if (trimmed(line).rfind("flash-warning", 0) != 0) lines.push_back(line);
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Written beside and moved over, so a settings file is never half there.
  const auto tmp = path.string() + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& l : lines) out << l << "\n";
    out << kOffLine << "\n";
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) std::filesystem::remove(tmp, ec);
  return !ec;
}

void warn_on_terminal([[maybe_unused]] int in, int out, [[maybe_unused]] int wait_ms) {
  write_all(out, "\r\n  " + std::string(kFlashWarning) +
                     "\r\n\r\n  The show starts in a few seconds, or at any key (n: start, and never show this again).\r\n");
#ifndef _WIN32
  termios saved{};
  const bool modes = ::tcgetattr(in, &saved) == 0;
  if (modes) {
    termios raw = saved;
    // Without ICANON a key arrives without Enter, and without ECHO it is not printed.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(in, TCSANOW, &raw);
  }
  pollfd p{in, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
    char c = 0;
    if (::read(in, &c, 1) == 1 && (c == 'n' || c == 'N')) remember_no_flash_warning();
  }
  // Restored only if the modes could be read, which fails when `in` is no terminal.
  if (modes) ::tcsetattr(in, TCSANOW, &saved);
#endif
}

}  // namespace talvemor::flash
