#include "pc/dos_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "pc/signals.hpp"
#include "runtime/error.hpp"

namespace talvemor {

namespace {

[[noreturn]] void fail(const char* message) { throw RunError(message, at::kLoadPicture); }

const char* message_for_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return msg::kPathFileAccessError;
    case EIO:
      return msg::kDeviceIoError;
#ifdef ENOMEDIUM
    case ENOMEDIUM:
      return msg::kDiskNotReady;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE:
      return msg::kDiskMediaError;
#endif
    default:
      return msg::kFileNotFound;
  }
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The entry of `dir` named `want` whatever its case; an exact match wins.
// Returns false when the directory holds no such entry; a directory the
// user may not search or read is an access error.
bool find_entry(const std::string& dir, std::string_view want, std::string& found) {
  struct stat st{};
  std::string exact = dir + "/" + std::string(want);
  if (::lstat(exact.c_str(), &st) == 0) {
    found = exact;
    return true;
  }
  if (errno == EACCES) fail(msg::kPathFileAccessError);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == EACCES) fail(msg::kPathFileAccessError);
    return false;
  }
  bool ok = false;
  while (dirent* e = ::readdir(d)) {
    if (same_ignoring_case(e->d_name, want)) {
      found = dir + "/" + e->d_name;
      ok = true;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

class PosixFile final : public OpenFile {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
      if (n < 0) {
        if (errno == EINTR) {
          check_interrupt();  // a signal ends the run, even in the middle of a read
          continue;
        }
        fail(errno == EISDIR ? msg::kPathFileAccessError : msg::kDeviceIoError);
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

 private:
  int fd_;
};

}  // namespace

std::string DosFiles::resolve(std::string_view name) const {
  const std::vector<std::string_view> parts = dos_name_parts(name);

  std::string dir = root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string next;
    struct stat st{};
    if (parts[i] == "." || parts[i] == "..") {
      next = dir + "/" + std::string(parts[i]);
    } else if (!find_entry(dir, parts[i], next)) {
      fail(msg::kPathNotFound);
    }
    if (::stat(next.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(msg::kPathNotFound);
    dir = next;
  }
  std::string file;
  if (!find_entry(dir, parts.back(), file)) fail(msg::kFileNotFound);
  return file;
}

std::unique_ptr<OpenFile> DosFiles::open_read(std::string_view name) {
  std::string path = resolve(name);
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(msg::kPathFileAccessError);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) fail(message_for_errno(errno));
  // Only a regular file is a picture: a FIFO, a device or a socket could
  // block the read for ever or never end. The check is on what was opened,
  // so nothing can be swapped in after it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(msg::kPathFileAccessError);
  }
  // Reads are blocking from here on; the flag only kept a FIFO from hanging
  // the open.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Deny others write access while the file is open: a shared read lock.
  struct flock lk{};
  lk.l_type = F_RDLCK;
  lk.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &lk) != 0 && (errno == EACCES || errno == EAGAIN)) {
    ::close(fd);
    fail(msg::kPermissionDenied);
  }
  return std::make_unique<PosixFile>(fd);
}

}  // namespace talvemor
