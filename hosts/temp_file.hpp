#pragma once
// Files that appear whole or not at all: written under a temporary name
// beside the target, then renamed onto it. Shared by the dumps, the
// screenshots, the statistics file and the recordings.
#include <stdexcept>
#include <string>
#include <string_view>

namespace talvemor {

// What ends a folder's name in a path.
#ifdef _WIN32
inline constexpr const char* kFolderSeparators = "/\\";
#else
inline constexpr const char* kFolderSeparators = "/";
#endif

// Why a temporary file could not be made or committed, as a phrase fit to
// follow "cannot write PATH: " or the recorder's own start.
class TempFileError : public std::runtime_error {
 public:
  TempFileError(const std::string& what, int err) : std::runtime_error(what), err_(err) {}
  int error_number() const { return err_; }  // the system's reason, or 0

 private:
  int err_;
};

// "'text'", the way names are quoted in messages.
std::string quoted(const std::string& s);

class TempFile {
 public:
  // Creates ".STEM.part-XXXXXX.EXT" (XXXXXX random, EXT being `ext`, the end
  // of the target's name that tells its type) in the target's folder, empty,
  // with the mode a plain create would give it. Throws TempFileError.
  TempFile(const std::string& target, std::string_view ext);
  // Removes the file unless it was committed or kept.
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::string& path() const { return path_; }  // as the user names it
  // A name for libraries that open files by name: through the folder's own
  // descriptor where /proc allows, so the folder may be renamed meanwhile.
  const std::string& url() const { return url_; }

  // Writes all of `bytes` at the current end; false with errno set on failure.
  bool write(std::string_view bytes);

  // Renames the file onto the target; without `force` never over a file
  // that is there (also one made meanwhile). Returns 0 or the errno;
  // EEXIST without force leaves the file where it is, kept.
  int commit(bool force);
  // Deletes the file now; safe at any time and more than once.
  void remove() noexcept;

 private:
  int dir_fd_ = -1;
  int fd_ = -1;
  bool present_ = false;
  std::string path_, url_, name_, target_name_;
};

// What target_problem says of a file that is there when not told to replace it.
inline constexpr std::string_view kAlreadyExists = "already exists (use --force to overwrite it)";

// The target as a place to write a new file: "" when it is free, or may be
// replaced (`force`); else what is wrong with it, as a phrase ("it is a
// folder", or kAlreadyExists). `plain_only` also refuses a link (even a
// dangling one) and anything but a regular file, whatever `force` says.
std::string target_problem(const std::string& target, bool force, bool plain_only);

// Writes `bytes` to `target` through a temporary file; "" or what went wrong.
std::string write_file_whole(const std::string& target, std::string_view bytes, bool force);

}  // namespace talvemor
