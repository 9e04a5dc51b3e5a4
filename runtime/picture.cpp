#include "runtime/picture.hpp"

#include "runtime/error.hpp"

namespace talvemor {

namespace {

// A read may bring fewer bytes than asked for before the end of the file:
// reads until the span is full or the file ends; returns how many came.
std::size_t read_fully(OpenFile& file, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const std::size_t n = file.read(out.subspan(got));
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace

void load_picture(FileServices& files, std::string_view name, std::optional<Place> place,
                  std::span<std::uint8_t> screen, Meter& meter) {
  auto file = files.open_read(name);
  meter.charge(Work::PictureLoad, 1);

  PictureHeaderBytes raw{};
  if (read_fully(*file, raw) < raw.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
  const PictureHeader h = parse_picture_header(raw);  // the marker is not checked: any marker loads

  Place target;
  if (place) {
    target = *place;
  } else {
    if (h.segment != kScreenSegment) throw RunError(msg::kBadFileMode, at::kLoadPicture);
    target = Place{screen, h.offset};
  }
  // Nothing is ever written outside the target area.
  if (target.offset > target.area.size() || h.length > target.area.size() - target.offset)
    throw RunError(msg::kBadFileMode, at::kLoadPicture);

  auto dest = target.area.subspan(target.offset, h.length);
  const std::size_t got = read_fully(*file, dest);
  meter.charge(Work::PictureByte, static_cast<std::uint32_t>(got));
  file.reset();  // close before reporting
  if (got < dest.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
}

}  // namespace talvemor
