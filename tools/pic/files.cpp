/*
 * Reads regular files up to a limit and writes whole files by way of a temporary one. Reading
 * opens first and then examines the open descriptor, so the file checked is the file read. Writing
 * goes through create, write, sync, close and rename in that order, and each failure after the
 * create removes the temporary file before throwing.
 */
#include "tools/pic/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/pic/picfile.hpp"

namespace talvemor::pictool {

FileStart read_file(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO cannot hang; what was opened is
  // then checked before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    int e = errno;
    ::close(fd);
    throw Error("cannot read " + path + ": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) throw Error("cannot read " + path + ": it is a folder");
    throw Error("cannot read " + path + ": not a regular file (a FIFO, a device or a socket)");
  }
  FileStart out;
  // One byte more than the file's size lets the next read return 0 at the end without growing the
  // buffer.
  out.bytes.resize(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size) + 1));
  std::size_t got = 0;
  while (got < limit) {
    // After this the buffer has space left, so a read of 0 bytes can only mean the end of the
    // file.
    if (got == out.bytes.size()) out.bytes.resize(std::min(limit, 2 * got + 4096));  // the file grew
    ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw Error("cannot read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.bytes.resize(got);
  out.size = std::max<std::uint64_t>(got, static_cast<std::uint64_t>(st.st_size));
  return out;
}

void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  struct stat st{};
  // lstat looks at a link itself rather than its target, so links are refused below.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw Error("cannot write " + path + ": it is a folder");
    if (!S_ISREG(st.st_mode))
      throw Error("cannot write " + path + ": it exists and is not a regular file (a link, a device or a FIFO)");
    if (!replace) throw Error(path + " already exists (use --force to replace it)");
  }
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  // The temporary file sits in the same folder because rename cannot cross file systems: a/tv.dat
  // is written as a/.tv.dat.part- plus six characters chosen by mkstemp.
  std::string tmp = dir + "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".part-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw Error("cannot write " + path + ": " + std::strerror(errno));
  // mkstemp makes the file private; give it the mode a plain create would.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  // Takes the error code as an argument, before close and unlink can change errno, and does not
  // return.
  auto fail = [&](int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw Error("cannot write " + path + ": " + std::strerror(e));
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (n == 0) fail(EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  // fail is not used here, since it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw Error("cannot write " + path + ": " + std::strerror(e));
  }
  // Without `replace`, nothing that appeared meanwhile is replaced either.
  int err = 0;
  if (replace) {
    err = ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno;
  } else {
    err = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    // Where the kernel or file system does not support RENAME_NOREPLACE, a look at the path
    // followed by a plain rename takes its place.
    if (err == EINVAL || err == ENOSYS)
      err = ::lstat(path.c_str(), &st) == 0 ? EEXIST : (::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    if (err == EEXIST) throw Error(path + " already exists (use --force to replace it)");
    throw Error("cannot write " + path + ": " + std::strerror(err));
  }
}

void make_folders(const std::string& dir) {
  std::string cur;
  // Runs one step past the end so that the last folder is made too: a/b makes a, then a/b. A
  // leading slash leaves cur empty and is skipped.
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if ((i == dir.size() || dir[i] == '/') && !cur.empty()) {
      if (::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST)
        throw Error("cannot create " + cur + ": " + std::strerror(errno));
    }
    if (i < dir.size()) cur += dir[i];
  }
  struct stat st{};
  // EEXIST above may have come from a plain file, so the final test is what the path really is. An
  // empty path ends here as an error.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error("cannot create " + dir + ": not a folder");
}

}  // namespace talvemor::pictool
