// What DOS names are, wherever the files are: the parts of a name between
// its backslashes, each checked for the characters no DOS name may hold.
#include <cstring>

#include "pc/dos_files.hpp"
#include "runtime/error.hpp"

namespace talvemor {

std::vector<std::string_view> dos_name_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  for (std::string_view c : parts) {
    bool valid = !c.empty();
    for (unsigned char ch : c)
      if (ch < 0x20 || std::strchr("\"*/:<>?|+,;=[]", ch) != nullptr) valid = false;
    if (!valid) throw RunError(msg::kBadFileName, at::kLoadPicture);
  }
  return parts;
}

bool DosFiles::exists(std::string_view name) const {
  try {
    resolve(name);
    return true;
  } catch (const RunError&) {
    return false;
  }
}

}  // namespace talvemor
