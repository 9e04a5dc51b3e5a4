// File services for the picture loader on Windows: the same DOS-style names
// as on Linux (backslash separators; the file system ignores letter case
// itself), through the wide-character calls.
#include <windows.h>

#include <cstring>
#include <vector>

#include "pc/dos_files.hpp"
#include "pc/signals.hpp"
#include "pc/wide_path.hpp"
#include "runtime/error.hpp"

namespace talvemor {

namespace {

[[noreturn]] void fail(const char* message) { throw RunError(message, at::kLoadPicture); }

const char* message_for_error(DWORD err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return msg::kPathFileAccessError;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return msg::kPermissionDenied;
    case ERROR_NOT_READY:
      return msg::kDiskNotReady;
    case ERROR_PATH_NOT_FOUND:
      return msg::kPathNotFound;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
      return msg::kDeviceIoError;
    default:
      return msg::kFileNotFound;
  }
}

DWORD attributes(const std::string& path) { return GetFileAttributesW(widen(path).c_str()); }

class WindowsFile final : public OpenFile {
 public:
  explicit WindowsFile(HANDLE h) : h_(h) {}
  ~WindowsFile() override { CloseHandle(h_); }
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      check_interrupt();
      DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size() - got, 1u << 20));
      DWORD n = 0;
      if (!ReadFile(h_, out.data() + got, want, &n, nullptr)) fail(msg::kDeviceIoError);
      if (n == 0) break;
      got += n;
    }
    return got;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::string DosFiles::resolve(std::string_view name) const {
  const std::vector<std::string_view> parts = dos_name_parts(name);

  std::string dir = root_;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string next = dir + "\\" + std::string(parts[i]);
    DWORD a = attributes(next);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) {
      if (a == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED) fail(msg::kPathFileAccessError);
      fail(msg::kPathNotFound);
    }
    dir = next;
  }
  std::string file = dir + "\\" + std::string(parts.back());
  if (attributes(file) == INVALID_FILE_ATTRIBUTES) {
    DWORD err = GetLastError();
    if (err == ERROR_ACCESS_DENIED) fail(msg::kPathFileAccessError);
    fail(err == ERROR_PATH_NOT_FOUND ? msg::kPathNotFound : msg::kFileNotFound);
  }
  return file;
}

std::unique_ptr<OpenFile> DosFiles::open_read(std::string_view name) {
  std::string path = resolve(name);
  DWORD a = attributes(path);
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) fail(msg::kPathFileAccessError);
  // Others may read the file while it is open, not write it.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail(message_for_error(GetLastError()));
  // Only a file on a disk is a picture: a pipe or a device could block the
  // read for ever or never end.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    fail(msg::kPathFileAccessError);
  }
  return std::make_unique<WindowsFile>(h);
}

}  // namespace talvemor
