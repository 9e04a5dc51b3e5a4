#pragma once
// What the picture loader needs of the system's file services: open a file
// by its DOS-style relative name for reading, read bytes, close. The
// implementation lives in pc/; failures come back as RunError with
// the message of the picture-file failure table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace talvemor {

class OpenFile {
 public:
  virtual ~OpenFile() = default;  // closes the file
  // Reads up to out.size() bytes; returns how many were read (fewer only at
  // the end of the file). A device failure raises RunError.
  virtual std::size_t read(std::span<std::uint8_t> out) = 0;
};

class FileServices {
 public:
  virtual ~FileServices() = default;
  // Opens `name` (backslash-separated, relative to the current directory,
  // letter case ignored) for reading. Raises RunError on failure.
  virtual std::unique_ptr<OpenFile> open_read(std::string_view name) = 0;
};

}  // namespace talvemor
