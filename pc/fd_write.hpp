#pragma once
// All of a buffer written to a POSIX file descriptor, on through short
// writes and interrupted calls. It allocates nothing, so error paths that
// run out of memory can use it too. POSIX only.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace talvemor {

inline bool write_all(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) {
      if (w < 0 && errno == EINTR) continue;
      return false;  // an error, or no progress to wait for
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
inline bool write_all(int fd, std::string_view s) { return write_all(fd, s.data(), s.size()); }

}  // namespace talvemor
