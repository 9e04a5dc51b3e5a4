/*
 * Makes and removes the tests' temporary folders and finds the fixtures in the source tree.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace talvemor::test {

TempDir::TempDir(std::string_view name) {
  std::string flat(name);
  std::replace(flat.begin(), flat.end(), '/', '-');  // parameterised test names
  std::string tmpl = (fs::temp_directory_path() / ("talvemor-" + flat + "-XXXXXX")).string();
  // mkdtemp replaces the X's inside `tmpl` itself, so the string holds the real folder name
  // afterwards.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder from " + tmpl);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Each folder gets its permissions back before the iterator steps into it, so locked folders can
  // be entered and emptied too.
  for (auto& e : fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec))
    fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

fs::path source_dir() { return TALVEMOR_SOURCE_DIR; }

void copy_test_pictures(const fs::path& dir) {
  fs::copy(source_dir() / "tests/fixtures/dat", dir / "dat", fs::copy_options::recursive);
}

std::vector<std::string> list_folder(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace talvemor::test
