#include "runtime/picture.hpp"

#include <array>

#include "runtime/error.hpp"

namespace talvemor {

void load_picture(FileServices& files, std::string_view name, std::optional<Place> place,
                  std::span<std::uint8_t> screen, Meter& meter) {
  auto file = files.open_read(name);
  meter.charge(Work::PictureLoad, 1);

  std::array<std::uint8_t, 7> raw{};
  if (file->read(raw) < raw.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
  PictureHeader h;
  h.marker = raw[0];  // not checked: any marker loads
  h.segment = static_cast<std::uint16_t>(raw[1] | raw[2] << 8);
  h.offset = static_cast<std::uint16_t>(raw[3] | raw[4] << 8);
  h.length = static_cast<std::uint16_t>(raw[5] | raw[6] << 8);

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
  std::size_t got = 0;
  while (got < dest.size()) {
    std::size_t n = file->read(dest.subspan(got));
    if (n == 0) break;
    got += n;
  }
  meter.charge(Work::PictureByte, static_cast<std::uint32_t>(got));
  file.reset();  // close before reporting
  if (got < dest.size()) throw RunError(msg::kBadFileMode, at::kLoadPicture);
}

}  // namespace talvemor
