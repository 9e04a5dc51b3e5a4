// The picture tool's file parser and role check. The input is the file:
// parsing never reads past it, the header and data come back as stored, a
// whole file written back is the same bytes, and every role's check gives
// a verdict that agrees with its reasons.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/pic/picfile.hpp"

using namespace talvemor::pictool;

namespace {

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "picture_file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  PictureFile p;
  try {
    p = parse_picture(bytes, "fuzz.dat");
  } catch (const Error&) {
    if (size >= kHeaderBytes) fault("a whole header was refused");
    return 0;
  }
  if (size < kHeaderBytes) fault("a short file was taken");
  if (p.file_size != size) fault("the wrong file size");
  if (p.header.length != (data[5] | data[6] << 8)) fault("the wrong length");
  if (p.data.size() != std::min<std::size_t>(p.header.length, size - kHeaderBytes)) fault("the wrong data size");
  if (!p.data.empty() && std::memcmp(p.data.data(), data + kHeaderBytes, p.data.size()) != 0)
    fault("the data differ from the file");
  if (p.trailing() != size - kHeaderBytes - p.data.size()) fault("the wrong trailing count");

  if (p.complete()) {
    std::vector<std::uint8_t> again = serialize(p);
    if (again.size() != kHeaderBytes + p.data.size() || std::memcmp(again.data(), data, again.size()) != 0)
      fault("written back, the file differs");
  }

  for (const talvemor::Named<Role>& row : kRoles) {
    const Role r = row.value;
    Check c = check_role(p, r);
    if (c.fits != c.problems.empty()) fault("the verdict disagrees with its reasons");
    Place place = place_for(r, p.header);
    if (r != Role::Urvo && place.offset > kAreaBytes) fault("a place outside its area");
    // A file that fits its role lands inside its area.
    if (c.fits && place.offset + p.data.size() > kAreaBytes) fault("a fitting file runs past its area");
  }
  (void)place_from_header(p.header);
  return 0;
}
