// What is the same wherever files are written whole: the messages' quoting
// and a whole file at once. The system's part is temp_file.cpp (POSIX) or
// temp_file_win.cpp.
#include <cerrno>
#include <cstring>

#include "hosts/temp_file.hpp"

namespace talvemor {

namespace {
std::string error_text(int err) { return std::strerror(err); }
}  // namespace

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string write_file_whole(const std::string& target, std::string_view bytes, bool force) {
  try {
    std::size_t slash = target.find_last_of(kFolderSeparators);
    std::size_t dot = target.rfind('.');
    std::string_view ext;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
      ext = std::string_view(target).substr(dot);
    TempFile tmp(target, ext);
    if (!tmp.write(bytes)) return error_text(errno);
    if (int err = tmp.commit(force); err != 0)
      return err == EEXIST ? "it appeared meanwhile; the new file is kept in " + quoted(tmp.path()) : error_text(err);
    return {};
  } catch (const TempFileError& e) {
    // Named here by the caller: the system's reason is enough.
    return e.error_number() ? error_text(e.error_number()) : e.what();
  }
}

}  // namespace talvemor
