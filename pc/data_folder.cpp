#include "pc/data_folder.hpp"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "pc/dos_files.hpp"
#include "pc/wide_path.hpp"

// The installed pictures' folder relative to the installed executable's,
// from the install layout of the build.
#ifndef TALVEMOR_DATA_FROM_BIN
#error "TALVEMOR_DATA_FROM_BIN must name share/talvemor relative to bin/"
#endif

namespace talvemor {

namespace fs = std::filesystem;

namespace {

// The dat folder of `root` as a user would look for it.
std::string shown_dat(const std::string& root) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(root), ec);
  if (ec) p = root;
  return (p / "dat").lexically_normal().string();
}

bool holds_dat(const std::string& root) { return DosFiles(root).exists("dat"); }

}  // namespace

DataFolder choose_data_folder(const DataSources& s) {
  DataFolder f;
  auto given = [&](const std::string& root, const char* by) {
    f.root = root;
    f.looked_at = {shown_dat(root)};
    f.named_by = by;
    return f;
  };
  if (s.option) return given(*s.option, "--data");
  if (s.environment && !s.environment->empty()) return given(*s.environment, "TALVEMOR_DATA");

  f.root = s.current;
  f.looked_at.push_back(shown_dat(s.current));
  if (holds_dat(s.current)) return f;
  if (s.installed) {
    f.looked_at.push_back(shown_dat(*s.installed));
    if (holds_dat(*s.installed)) f.root = *s.installed;
  }
  return f;
}

std::optional<std::string> installed_data_root() {
#ifdef _WIN32
  // The Windows programs come in one folder, dat\ beside the .exe.
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return std::nullopt;
  buf.resize(n);
  return narrow(fs::path(buf).parent_path().wstring());
#else
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return (exe.parent_path() / TALVEMOR_DATA_FROM_BIN).lexically_normal().string();
#endif
}

bool is_missing_picture(const RunError& e) {
  Address a = e.where();
  if (a.segment != at::kLoadPicture.segment || a.offset != at::kLoadPicture.offset) return false;
  return std::strcmp(e.what(), msg::kPathNotFound) == 0 || std::strcmp(e.what(), msg::kFileNotFound) == 0;
}

std::string missing_pictures_hint(const DataFolder& f) {
  std::string line = "talvemor: the pictures were looked for in ";
  for (std::size_t i = 0; i < f.looked_at.size(); ++i) {
    if (i > 0) line += i + 1 == f.looked_at.size() ? " and then " : ", ";
    line += f.looked_at[i];
  }
  if (!f.named_by.empty()) line += " (named by " + f.named_by + ")";
  line += "; name the folder that holds dat/ with --data DIR or TALVEMOR_DATA=DIR\n";
  return line;
}

}  // namespace talvemor
