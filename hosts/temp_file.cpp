#include "hosts/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace talvemor {

namespace {

// The folder (with its slash, or "./" so that no library reads a relative
// name as a protocol) and the file name.
void split_path(const std::string& path, std::string& dir, std::string& name) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    dir = "./";
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    if (dir[0] != '/' && dir.rfind("./", 0) != 0 && dir.rfind("../", 0) != 0) dir = "./" + dir;
    name = path.substr(slash + 1);
  }
}

std::string error_text(int err) { return std::strerror(err); }

}  // namespace

TempFile::TempFile(const std::string& target, std::string_view ext) {
  std::string dir, name;
  split_path(target, dir, name);
  // Everything from here on is done relative to the folder itself, so a
  // folder renamed meanwhile still gets its temporary file removed or
  // renamed, and never another folder that took its name.
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) {
    const int err = errno;
    throw TempFileError("cannot open the folder " + quoted(dir) + ": " + error_text(err), err);
  }
  target_name_ = name;
  std::string via_fd = "/proc/self/fd/" + std::to_string(dir_fd_) + "/";
  struct stat here{}, there{};
  const bool proc = ::stat(via_fd.c_str(), &there) == 0 && ::fstat(dir_fd_, &here) == 0 &&
                    here.st_dev == there.st_dev && here.st_ino == there.st_ino;
  const std::string stem = name.substr(0, name.size() - std::min(ext.size(), name.size()));
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag;
    for (int i = 0; i < 6; ++i) tag += kChars[rd() % (sizeof kChars - 1)];
    std::string file = "." + stem + ".part-" + tag + std::string(ext);
    fd_ = ::openat(dir_fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      present_ = true;
      name_ = file;
      path_ = dir + file;
      url_ = (proc ? via_fd : dir) + file;
      return;
    }
    if (errno != EEXIST) {
      const int err = errno;
      ::close(dir_fd_);
      throw TempFileError("cannot create a file in " + quoted(dir) + ": " + error_text(err), err);
    }
  }
  ::close(dir_fd_);
  throw TempFileError("no free temporary name in " + quoted(dir), 0);
}

TempFile::~TempFile() {
  remove();
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

bool TempFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      errno = EIO;
      return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

int TempFile::commit(bool force) {
  if (fd_ >= 0) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return errno;
  }
  const char* from = name_.c_str();
  const char* to = target_name_.c_str();
  int err = 0;
  if (force) {
    err = ::renameat(dir_fd_, from, dir_fd_, to) == 0 ? 0 : errno;
  } else {
    err = ::renameat2(dir_fd_, from, dir_fd_, to, RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {
      struct stat sb{};
      err = ::fstatat(dir_fd_, to, &sb, AT_SYMLINK_NOFOLLOW) == 0
                ? EEXIST
                : (::renameat(dir_fd_, from, dir_fd_, to) == 0 ? 0 : errno);
    }
  }
  // Renamed, or whole and kept where it is beside a file that appeared.
  if (err == 0 || err == EEXIST) present_ = false;
  return err;
}

void TempFile::remove() noexcept {
  if (!present_) return;
  ::unlinkat(dir_fd_, name_.c_str(), 0);
  present_ = false;
}

std::string target_problem(const std::string& target, bool force, bool plain_only) {
  struct stat sb{};
  if (::lstat(target.c_str(), &sb) != 0) return {};
  if (plain_only && S_ISLNK(sb.st_mode)) return "it is a link";
  // A link is replaced by the rename, never written through; where it
  // leads matters only as a folder, which the user surely did not mean.
  if (S_ISLNK(sb.st_mode) && ::stat(target.c_str(), &sb) != 0) return force ? "" : std::string(kAlreadyExists);
  if (S_ISDIR(sb.st_mode)) return "it is a folder";
  if (plain_only && !S_ISREG(sb.st_mode)) return "it is not a plain file";
  if (!force) return std::string(kAlreadyExists);
  return {};
}

}  // namespace talvemor
