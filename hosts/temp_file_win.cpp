// Windows: the same files that appear whole or not at all, through the
// wide-character calls; MoveFileExW without MOVEFILE_REPLACE_EXISTING is
// the rename that never replaces.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "hosts/temp_file.hpp"
#include "pc/wide_path.hpp"

namespace talvemor {

namespace {

// The folder keeps its trailing separator, so callers can append a file name directly:
// "shots\a.png" gives "shots\" and "a.png", a bare "a.png" gives ".\" and "a.png".
void split_path(const std::string& path, std::string& dir, std::string& name) {
  std::size_t slash = path.find_last_of(kFolderSeparators);
  if (slash == std::string::npos) {
    dir = ".\\";
    name = path;
  } else {
    dir = path.substr(0, slash + 1);
    name = path.substr(slash + 1);
  }
}

std::string error_text(int err) { return std::strerror(err); }

// Callers compare and print errno values, so Windows codes are folded into them; EEXIST matters
// most, since commit() keeps the file on it. Codes not listed become EIO.
int errno_of(DWORD e) {
  switch (e) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILE_NOT_FOUND:
      return ENOENT;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace


TempFile::TempFile(const std::string& target, std::string_view ext) {
  std::string dir, name;
  split_path(target, dir, name);
  target_name_ = target;
  // With target "a.png" and ext ".png" the stem is "a", giving names like ".a.part-k3x9q0.png".
  // The min stops the unsigned subtraction from wrapping when ext is longer than the name.
  const std::string stem = name.substr(0, name.size() - std::min(ext.size(), name.size()));
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tag;
    // sizeof counts the closing NUL, hence the - 1: 36 characters to pick from.
    for (int i = 0; i < 6; ++i) tag += kChars[rd() % (sizeof kChars - 1)];
    std::string file = "." + stem + ".part-" + tag + std::string(ext);
    int fd = -1;
    // Shared, as the recorder has FFmpeg open it again by its name.
    const errno_t e = ::_wsopen_s(&fd, widen(dir + file).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                                  _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (e == 0 && fd >= 0) {
      fd_ = fd;
      present_ = true;
      name_ = dir + file;
      path_ = dir + file;
      url_ = path_;
      return;
    }
    // Only a name already taken is worth another try; any other error would repeat.
    if (e != EEXIST) throw TempFileError("cannot create a file in " + quoted(dir) + ": " + error_text(e), e);
  }
  throw TempFileError("no free temporary name in " + quoted(dir), 0);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
  remove();
}

bool TempFile::write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // _write takes an unsigned count but returns an int, so a chunk stays at 1 GiB: 2.5 GiB goes
    // out in three calls.
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    int n = ::_write(fd_, bytes.data() + done, chunk);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      // A write of nothing sets no errno, yet callers read it after false.
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

int TempFile::commit(bool force) {
  // Closed before the rename, as Windows won't move a file held open without delete sharing. A
  // failed close returns with present_ still set, so the destructor deletes the file.
  if (fd_ >= 0) {
    const int closed = ::_close(fd_);
    fd_ = -1;
    if (closed != 0) return errno;
  }
  const DWORD how = MOVEFILE_WRITE_THROUGH | (force ? MOVEFILE_REPLACE_EXISTING : 0);
  int err = MoveFileExW(widen(name_).c_str(), widen(target_name_).c_str(), how) ? 0 : errno_of(GetLastError());
  // Clearing present_ disarms remove(): the file is now the target, or is kept under its temporary
  // name.
  if (err == 0 || err == EEXIST) present_ = false;
  return err;
}

void TempFile::remove() noexcept {
  if (!present_) return;
  if (fd_ >= 0) {
    ::_close(fd_);
    fd_ = -1;
  }
  DeleteFileW(widen(name_).c_str());
  present_ = false;
}

std::string target_problem(const std::string& target, bool force, bool plain_only) {
  const DWORD a = GetFileAttributesW(widen(target).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return {};
  // Tested before the folder bit, because a link to a folder carries both attributes.
  if (plain_only && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return "it is a link";
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  if (plain_only && (a & FILE_ATTRIBUTE_DEVICE)) return "it is not a plain file";
  if (!force) return std::string(kAlreadyExists);
  return {};
}

}  // namespace talvemor
