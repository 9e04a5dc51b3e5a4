#include "pc/data_folder.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <system_error>

#include "pc/dos_files.hpp"
#include "pc/wide_path.hpp"
#include "runtime/picture.hpp"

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
  // If the absolute path can't be formed, the root is shown as it was given.
  if (ec) p = root;
  return (p / "dat").lexically_normal().string();
}

// Any kind of entry counts, even a plain file; a root that can't be searched counts as having
// none.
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
    // If neither holds dat, root stays the current directory while looked_at lists both.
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
  // The same messages can come from elsewhere, so the place of the error must match too.
  if (a.segment != at::kLoadPicture.segment || a.offset != at::kLoadPicture.offset) return false;
  return std::strcmp(e.what(), msg::kPathNotFound) == 0 || std::strcmp(e.what(), msg::kFileNotFound) == 0;
}

namespace {

// "dat\tv.dat" as the user's system writes it: dat/tv.dat.
std::string shown_name(std::string_view dos_name) {
  std::string out(dos_name);
  for (char& c : out)
    if (c == '\\') c = static_cast<char>(fs::path::preferred_separator);
  return out;
}

// What is wrong with a picture file the loader refused, from the file as it
// is now: shorter than its header or than the data its header promises,
// else one whose header does not fit where it is loaded.
std::string refused_picture(const std::string& utf8_path) {
#ifdef _WIN32
  const fs::path path(widen(utf8_path));
#else
  const fs::path path(utf8_path);
#endif
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  std::ifstream in(path, std::ios::binary);
  PictureHeaderBytes raw{};
  if (ec || !in.read(reinterpret_cast<char*>(raw.data()), raw.size())) {
    if (ec || !in.eof()) return "cannot be read";
    return "is too short: " + std::to_string(size) + " bytes, less than a picture's " +
           std::to_string(kPictureHeaderBytes) + "-byte header";
  }
  const PictureHeader h = parse_picture_header(raw);
  if (size - kPictureHeaderBytes < h.length)
    return "is too short: its header promises " + std::to_string(h.length) + " bytes of picture, it holds " +
           std::to_string(size - kPictureHeaderBytes);
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", h.segment, h.offset);
  return "is not a picture of that place: its header puts " + std::to_string(h.length) + " bytes at " + where;
}

}  // namespace

std::string picture_hint(const RunError& e, const DataFolder& f, std::string_view name, const std::string& path) {
  const Address a = e.where();
  if (a.segment != at::kLoadPicture.segment || a.offset != at::kLoadPicture.offset || name.empty()) return "";
  std::string line = "talvemor: ";
  if (is_missing_picture(e)) {
    line += shown_name(name) + " is missing; the pictures were looked for in ";
    for (std::size_t i = 0; i < f.looked_at.size(); ++i) {
      if (i > 0) line += i + 1 == f.looked_at.size() ? " and then " : ", ";
      line += f.looked_at[i];
    }
    if (!f.named_by.empty()) line += " (named by " + f.named_by + ")";
    return line + "; name the folder that holds dat/ with --data DIR or TALVEMOR_DATA=DIR\n";
  }
  if (path.empty()) return "";
  std::error_code ec;
  fs::path shown = fs::absolute(fs::path(path), ec);
  line += (ec ? path : shown.lexically_normal().string()) + " ";
  if (std::strcmp(e.what(), msg::kBadFileMode) == 0) return line + refused_picture(path) + "\n";
  return line + "cannot be read\n";
}

}  // namespace talvemor
