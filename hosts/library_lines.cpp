#include "hosts/library_lines.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#if defined(__GLIBC__)
#include <sys/types.h>
#include <unistd.h>

#include "pc/fd_write.hpp"
#endif

namespace talvemor {

namespace {

// The libraries whose lines are held back, by the prefix they write first
// (x264 writes the prefix and the message in two calls).
constexpr std::string_view kPrefixes[] = {"x264 ["};
constexpr std::string_view kErrorLevel = "[error]: ";

std::mutex g_held_mutex;
char g_held[256];  // "x264: ..." of the last error line; fixed, for a write must not allocate
std::size_t g_held_size = 0;

[[maybe_unused]] void keep_held(std::string_view library, std::string_view message) {
  std::lock_guard lock(g_held_mutex);
  g_held_size = 0;
  auto put = [](std::string_view s) {
    const std::size_t n = std::min(s.size(), sizeof g_held - g_held_size);
    std::memcpy(g_held + g_held_size, s.data(), n);
    g_held_size += n;
  };
  put(library);
  put(": ");
  put(message);
}

#if defined(__GLIBC__)
// A held line, on the thread that writes it, until its end of line.
struct Holding {
  bool active = false;
  bool error = false;
  std::size_t library = 0;  // index into kPrefixes
  char text[200];
  std::size_t size = 0;
};
thread_local Holding t_holding;

ssize_t filtered_write(void*, const char* data, std::size_t n) {
  std::string_view s(data, n);
  Holding& h = t_holding;
  // x264's prefix opens a write of its own (a progress line may stand
  // unfinished on the terminal, so where a line starts is not asked).
  if (!h.active) {
    for (std::size_t i = 0; i < std::size(kPrefixes); ++i)
      if (s.substr(0, kPrefixes[i].size()) == kPrefixes[i]) {
        // "x264 [error]: ", then the message (maybe in the same write).
        h.active = true;
        h.size = 0;
        h.library = i;
        const std::size_t level = kPrefixes[i].size() - 1;
        h.error = s.substr(level, kErrorLevel.size()) == kErrorLevel;
        const std::size_t close = s.find("]: ", level);
        s.remove_prefix(close == std::string_view::npos ? s.size() : close + 3);
        break;
      }
  }
  if (h.active) {
    const std::size_t end = s.find('\n');
    const std::string_view part = s.substr(0, end);
    const std::size_t room = std::min(part.size(), sizeof h.text - h.size);
    std::memcpy(h.text + h.size, part.data(), room);
    h.size += room;
    if (end == std::string_view::npos) return static_cast<ssize_t>(n);
    h.active = false;
    if (h.error) {
      std::string_view library = kPrefixes[h.library];
      library = library.substr(0, library.find(' '));
      keep_held(library, std::string_view(h.text, h.size));
    }
    s.remove_prefix(end + 1);
  }
  return write_all(STDERR_FILENO, s) ? static_cast<ssize_t>(n) : -1;
}
#endif

}  // namespace

void hold_library_lines() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    cookie_io_functions_t io{};
    io.write = filtered_write;
    std::FILE* f = ::fopencookie(nullptr, "w", io);
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);  // as stderr: each write goes out at once
    std::fflush(stderr);
    stderr = f;
  });
#endif
}

std::string held_library_error() {
  std::lock_guard lock(g_held_mutex);
  std::string line(g_held, g_held_size);
  g_held_size = 0;
  return line;
}

}  // namespace talvemor
