/*
 * Reads the start of regular files and writes whole files through a temporary one. There are two
 * versions of the reader, chosen by platform, and both refuse what is not a regular file and
 * return the bytes read together with the size of the whole file. The writer asks target_problem
 * about the target first, then writes a TempFile and commits it. System failures are turned into
 * Error with the path in the message, so callers need one catch.
 */
#include "tools/pic/files.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "hosts/temp_file.hpp"
#include "pc/wide_path.hpp"
#include "tools/pic/picfile.hpp"

namespace talvemor::pictool {

#ifdef _WIN32
FileStart read_file(const std::string& path, std::size_t limit) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p(widen(path));
  // The type is checked before the stream is opened, so a device or a pipe is turned away without
  // being opened.
  const auto st = fs::status(p, ec);
  if (ec) throw Error("cannot read " + path + ": " + ec.message());
  if (fs::is_directory(st)) throw Error("cannot read " + path + ": it is a folder");
  if (!fs::is_regular_file(st)) throw Error("cannot read " + path + ": not a regular file (a device or a pipe)");
  std::ifstream in(p, std::ios::binary);
  if (!in) throw Error("cannot read " + path + ": " + std::strerror(errno));
  FileStart out;
  out.bytes.resize(limit);
  in.read(reinterpret_cast<char*>(out.bytes.data()), static_cast<std::streamsize>(limit));
  // A file shorter than the limit ends the read early and sets the stream's fail bit, so the count
  // decides how much is kept and only bad() below means an error.
  out.bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) throw Error("cannot read " + path + ": a read failed");
  const std::uint64_t size = fs::file_size(p, ec);
  // If the size cannot be had, the bytes read stand in for it; the result is never less than what
  // was read.
  out.size = std::max<std::uint64_t>(out.bytes.size(), ec ? 0 : size);
  return out;
}
#else
FileStart read_file(const std::string& path, std::size_t limit) {
  // Non-blocking, so that opening a FIFO cannot hang; what was opened is
  // then checked before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) throw Error("cannot read " + path + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    // Kept before close, which may change errno.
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
  // One byte more than the reported size leaves room for the read that finds the end: a 1000-byte
  // file gets 1001 bytes, and the second read returns 0 without growing the buffer. It also gives
  // an empty file a buffer that is not empty, if the limit allows.
  out.bytes.resize(std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(st.st_size) + 1));
  std::size_t got = 0;
  while (got < limit) {
    // The buffer must have space left here, because a read of zero bytes returns 0 and would pass
    // for the end of the file.
    if (got == out.bytes.size()) out.bytes.resize(std::min(limit, 2 * got + 4096));  // the file grew
    ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
    if (n < 0) {
      // A signal interrupted the read before it got any bytes, so it is simply tried again.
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
#endif

void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes, bool replace) {
  // Only a regular file is ever replaced: a folder, a link, a device or a
  // FIFO at the target is refused, whatever `replace` says.
  const std::string problem = target_problem(path, replace, true);
  if (problem == kAlreadyExists) throw Error(path + " already exists (use --force to replace it)");
  // Compared by its text, so this must match the wording of target_problem; a different wording
  // would fall through to the general message below.
  if (problem == "it is a folder") throw Error("cannot write " + path + ": it is a folder");
  if (!problem.empty())
    throw Error("cannot write " + path + ": it exists and is not a regular file (a link, a device or a FIFO)");
  std::size_t slash = path.find_last_of(kFolderSeparators), dot = path.rfind('.');
  std::string_view ext;
  // The dot has to belong to the file name and not open it: "out/a.png" gives ".png", while
  // "out.d/a" and "out/.png" give nothing. The view points into path, which outlives the temporary
  // file.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) ext = std::string_view(path).substr(dot);
  try {
    TempFile tmp(path, ext);
    if (!tmp.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())))
      throw Error("cannot write " + path + ": " + std::strerror(errno));
    // Without `replace`, nothing that appeared meanwhile is replaced either.
    if (int err = tmp.commit(replace); err != 0) {
      tmp.remove();
      // The target can appear between the first check and the commit, so the same message is
      // needed here too.
      if (err == EEXIST) throw Error(path + " already exists (use --force to replace it)");
      throw Error("cannot write " + path + ": " + std::strerror(err));
    }
  } catch (const TempFileError& e) {
    throw Error("cannot write " + path + ": " + (e.error_number() ? std::strerror(e.error_number()) : e.what()));
  }
}

void make_folders(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(dir), ec);
  if (ec) throw Error("cannot create " + dir + ": " + ec.message());
  // No error from the call above does not prove that a folder stands there, so the result is
  // checked.
  if (!fs::is_directory(fs::path(dir))) throw Error("cannot create " + dir + ": not a folder");
}

}  // namespace talvemor::pictool
