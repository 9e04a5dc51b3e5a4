#pragma once
// Folders for the tests: fresh ones of their own under the system's
// temporary folder, and the test pictures.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvemor::test {

namespace fs = std::filesystem;

// A new, empty folder talvemor-NAME-XXXXXX, removed with all it holds at
// the end (also what a test made unreadable).
class TempDir {
 public:
  explicit TempDir(std::string_view name = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// The repository's root.
fs::path source_dir();
// Copies the small test pictures into DIR/dat.
void copy_test_pictures(const fs::path& dir);

// The names in a folder, sorted.
std::vector<std::string> list_folder(const fs::path& dir);

}  // namespace talvemor::test
