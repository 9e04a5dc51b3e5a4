#pragma once
// Where the pictures come from. The show loads `dat\...` names relative to
// its current directory; the data folder is the directory that stands for
// it. It is chosen once, at start, and never changes during the run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

namespace talvemor {

struct DataSources {
  std::optional<std::string> option;       // --data DIR
  std::optional<std::string> environment;  // TALVEMOR_DATA (empty counts as unset)
  std::string current = ".";               // the current directory
  std::optional<std::string> installed;    // share/talvemor of the installed tree
};

struct DataFolder {
  std::string root;                    // the folder `dat\...` names are resolved in
  std::vector<std::string> looked_at;  // the dat folders considered, in order
  std::string named_by;                // "--data", "TALVEMOR_DATA" or empty
};

// In this order: --data, TALVEMOR_DATA (both used as given, even without a
// dat in them), then the first of the current directory and the installed
// tree that holds a dat entry (letter case ignored). With none of them the
// current directory is kept, so the loads fail as they always have.
DataFolder choose_data_folder(const DataSources& sources);

// share/talvemor beside the running executable's bin/ (so a moved prefix
// still works), or nothing when the executable cannot be located.
std::optional<std::string> installed_data_root();

// True for the errors of a picture that is not where it was looked for.
bool is_missing_picture(const RunError& e);

// One line for standard error after a picture failed to load, beside the
// report: which file and what is wrong with it (missing, and then where
// the pictures were looked for and how to point at others; too short; not
// a picture of the place it is loaded to; unreadable). `name` is the file
// as the show names it (dat\tv.dat), `path` the file it resolved to ("" for
// none). "" for an error that is not a picture's.
std::string picture_hint(const RunError& e, const DataFolder& folder, std::string_view name, const std::string& path);

}  // namespace talvemor
