/*
 * Loads a picture in one pass: open, read the header, settle the target, check its bounds, then
 * read the data straight into it.
 */
#include "runtime/picture.hpp"

#include "runtime/error.hpp"

namespace talvemor {

void load_picture(FileServices& files, std::string_view name, std::optional<Place> place,
                  std::span<std::uint8_t> screen, Meter& meter) {
  auto file = files.open_read(name);
  meter.charge(Work::PictureLoad, 1);

  PictureHeaderBytes raw{};
  if (file->read(raw) < raw.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
  const PictureHeader h = parse_picture_header(raw);  // the marker is not checked: any marker loads

  Place target;
  if (place) {
    target = *place;
  } else {
    // The stored segment and offset matter only here; with a place given, just the header's length
    // is used.
    if (h.segment != kScreenSegment) throw RunError(msg::kBadFileMode, at::kLoadPicture);
    target = Place{screen, h.offset};
  }
  // Nothing is ever written outside the target area.
  if (target.offset > target.area.size() || h.length > target.area.size() - target.offset)
    throw RunError(msg::kBadFileMode, at::kLoadPicture);

  auto dest = target.area.subspan(target.offset, h.length);
  std::size_t got = 0;
  while (got < dest.size()) {
    std::size_t n = file->read(dest.subspan(got));
    // Without this, a file shorter than its stored length would keep the loop running forever.
    if (n == 0) break;
    got += n;
  }
  // Charged before the length check, so a short file still counts the bytes it delivered.
  meter.charge(Work::PictureByte, static_cast<std::uint32_t>(got));
  file.reset();  // close before reporting
  if (got < dest.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
}

}  // namespace talvemor
