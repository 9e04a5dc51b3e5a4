#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hosts/png_dump.hpp"
#include "hosts/transport.hpp"

namespace talvemor {

std::string Screenshots::take(const Adapter& a) {
  std::string prefix = dir_.empty() ? "" : (dir_.back() == '/' ? dir_ : dir_ + "/");
  for (; next_ <= 9999; ++next_) {
    char name[32];
    std::snprintf(name, sizeof name, "talvemor-%04d.png", next_);
    std::string path = prefix + name;
    struct stat st {};
#ifdef _WIN32
    if (::stat(path.c_str(), &st) == 0) continue;
#else
    if (::lstat(path.c_str(), &st) == 0) continue;
#endif
    if (errno != ENOENT) return "cannot write " + path + ": " + std::strerror(errno);
    ++next_;
    std::string err = write_screen_png(path, a);
    return err.empty() ? "saved " + path : "cannot write " + path + ": " + err;
  }
  return "cannot write a screenshot: talvemor-0001.png to talvemor-9999.png all exist";
}

}  // namespace talvemor
