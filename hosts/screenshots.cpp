/*
 * Saves pictures of the screen as numbered PNG files and reports either outcome as one line of
 * text. Both ways of taking one, from the adapter or from ready RGB pixels, draw their names from
 * the same counter, which only moves forward.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vector>

#include "hosts/png_dump.hpp"
#include "hosts/temp_file.hpp"
#include "hosts/transport.hpp"

namespace talvemor {

std::string Screenshots::next_name(std::string& why) {
  std::string prefix = dir_.empty() ? "" : (dir_.back() == '/' ? dir_ : dir_ + "/");
  for (; next_ <= 9999; ++next_) {
    char name[32];
    std::snprintf(name, sizeof name, "talvemor-%04d.png", next_);
    std::string path = prefix + name;
    struct stat st {};
#ifdef _WIN32
    if (::stat(path.c_str(), &st) == 0) continue;
#else
    if (::lstat(path.c_str(), &st) == 0) continue;  // a link there too, even a dangling one
#endif
    // Only ENOENT marks a free name, and a missing folder gives it too. Another error, such as a
    // denied folder, ends the search at once.
    if (errno != ENOENT) {
      why = "cannot write " + path + ": " + std::strerror(errno);
      return "";
    }
    // The return skips the loop's own step, so the counter moves here: from 1 with 0001 and 0002
    // taken, this returns 0003 and leaves 4. A failed write still uses up its number.
    ++next_;
    return path;
  }
  why = "cannot write a screenshot: talvemor-0001.png to talvemor-9999.png all exist";
  return "";
}

std::string Screenshots::take(const Adapter& a) {
  std::string why;
  const std::string path = next_name(why);
  if (path.empty()) return why;
  std::string err = write_screen_png(path, a);
  return err.empty() ? "saved " + path : "cannot write " + path + ": " + err;
}

std::string Screenshots::take_rgb(const std::uint8_t* rgb, int w, int h) {
  std::string why;
  const std::string path = next_name(why);
  if (path.empty()) return why;
  std::vector<std::uint8_t> bytes;
  if (!encode_png(rgb, w, h, nullptr, false, bytes)) return "cannot write " + path + ": out of memory";
  std::string err =
      write_file_whole(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), false);
  return err.empty() ? "saved " + path + " (as shown)" : "cannot write " + path + ": " + err;
}

}  // namespace talvemor
