#pragma once
// File services for the picture loader on Linux: DOS-style relative names
// (backslash separators, letter case ignored) resolved against the current
// directory, with the failures mapped to the loader's messages.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/files.hpp"

namespace talvemor {

// The parts of a DOS name between its backslashes; a RunError ("Bad file
// name") when one is empty or holds a character no DOS name may.
std::vector<std::string_view> dos_name_parts(std::string_view name);

class DosFiles final : public FileServices {
 public:
  // `root` is the directory the names are relative to ("." for the
  // current directory).
  explicit DosFiles(std::string root = ".") : root_(std::move(root)) {}
  std::unique_ptr<OpenFile> open_read(std::string_view name) override;

  // The host path a DOS name resolves to, or a RunError as open_read gives.
  std::string resolve(std::string_view name) const;
  // Whether `name` resolves to an entry, of any kind.
  bool exists(std::string_view name) const;

 private:
  std::string root_;
};

}  // namespace talvemor
