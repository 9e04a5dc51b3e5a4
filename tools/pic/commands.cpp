/*
 * Converts between PNGs and picture files, reports on a picture file, and renders a screen PNG
 * with a chosen look. Encoding and decoding settle a role first (given, or read from the file
 * name), let resolve_place turn it into an area and a byte offset, and work out rows from that
 * offset. The report takes its place straight from the role and the header. The commands that
 * write check everything first and hand the finished bytes to write_file_atomic as their last
 * fallible step on files, so a refused input leaves the output path alone. Progress lines go to
 * the stream the caller passes in.
 */
#include "tools/pic/commands.hpp"

#include <algorithm>

#include "display/palette.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/png_write.hpp"
#include "effects/tv_screen.hpp"
#include "vga/adapter.hpp"
#include "tools/pic/files.hpp"

namespace talvemor::pictool {

namespace {

// Fills the digits from the right, one nibble a turn, so bits above the low 16 are dropped: 0xA000
// gives "A000h". For the one-byte marker, info cuts off the first two characters, which makes
// "00FDh" into "FDh".
std::string hex4(unsigned v) {
  static const char* digits = "0123456789ABCDEF";
  std::string s = "0000h";
  for (int i = 3; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = digits[v & 0xF];
    v >>= 4;
  }
  return s;
}

std::string describe(const Place& p) {
  if (p.area == Area::Canvas) return "the canvas from pixel (0, 0)";
  return "screen memory from byte " + std::to_string(p.offset) + ", pixel " + pixel_of(p.offset);
}

std::string role_meaning(Role r) {
  switch (r) {
    case Role::Presents: return "presents picture (canvas, grey ramp, melts)";
    case Role::Credits: return "credits picture (canvas, grey ramp, melts)";
    case Role::Pic: return "final picture (canvas, grey ramp, brightens)";
    case Role::Tv: return "TV picture (screen rows 50 to 199, TV palette)";
    case Role::Urvo: return "sprite sheet (screen memory at its stored offset)";
  }
  return "";
}

// The place a command works with: explicit area and offset first, then the
// role, then `fallback`.
Place resolve_place(const Target& t, std::optional<Role> role, const PictureHeader& h, const Place& fallback) {
  // An explicit area wins over a role, and a screen area without an offset starts at byte 0.
  if (t.area) {
    if (*t.area == Area::Canvas) {
      // An offset of 0 is accepted here because it names the place the canvas picture has anyway.
      if (t.offset && *t.offset != 0) throw Error("canvas pictures always start at pixel (0, 0); drop --offset");
      return {Area::Canvas, 0};
    }
    return {Area::Screen, t.offset.value_or(0)};
  }
  if (role) {
    Place p = place_for(*role, h);
    if (t.offset) {
      // The sprite sheet is the one role whose offset may be chosen. For the others an offset is
      // accepted only if it repeats the fixed one, so a mistaken value is reported instead of
      // being dropped silently.
      if (*role == Role::Urvo) return {Area::Screen, *t.offset};
      if (*t.offset != p.offset)
        throw Error("the " + std::string(role_name(*role)) + " picture always lands at " + describe(p) +
                    "; drop --offset");
    }
    return p;
  }
  // An offset alone implies screen memory, since canvas pictures have no offset to choose.
  if (t.offset) return {Area::Screen, *t.offset};
  return fallback;
}

}  // namespace

// Matches exact lower-case words. Any other word gives nullopt, which the caller has to tell apart
// from a ramp.
std::optional<Ramp> ramp_from_name(const std::string& word) {
  if (word == "grey" || word == "gray") return Ramp::Grey;
  if (word == "tv") return Ramp::Tv;
  if (word == "tv-start") return Ramp::TvStart;
  return std::nullopt;
}

Palette8 ramp_palette(Ramp r) {
  // The show's own palette operations, run on a stand-in adapter, so the
  // PNG shows exactly the colours the show gives these values.
  Adapter adapter;
  NullMeter meter;
  Screen screen(adapter, meter);
  switch (r) {
    case Ramp::Grey: set_grey_ramp(screen); break;
    case Ramp::Tv:
      // The warmed-up palette is the starting one with the blue ramp applied after it; TvStart
      // below stops after the first step.
      set_tv_palette(screen);
      set_tv_blue_ramp(screen);
      break;
    case Ramp::TvStart: set_tv_palette(screen); break;
  }
  return adapter.colours_rgb();
}

void encode(const EncodeRequest& req, std::ostream& out) {
  FileStart png = read_file(req.input, kMaxPngBytes + 1);
  // png.size is the size of the whole file, not of the part read, so the message names the real
  // size even when the read stopped at the limit.
  if (png.size > kMaxPngBytes)
    throw Error(req.input + ": " + std::to_string(png.size) + " bytes; talvemor-pic takes PNGs of at most " +
                std::to_string(kMaxPngBytes >> 20) + " MiB");
  Image img = decode_png(png.bytes, req.input);
  std::optional<Role> role = req.target.role;
  // The output name counts only when neither role nor area was given: writing to tv.dat picks the
  // TV role. With an explicit area the role stays empty, and the role check further down is
  // skipped.
  if (!role && !req.target.area) role = role_for_path(req.output);
  // No stored header exists yet, so a sprite sheet without an offset takes the one in a default
  // PictureHeader.
  PictureHeader none;
  Place place = resolve_place(req.target, role, none, Place{Area::Canvas, 0});

  if (img.width != static_cast<int>(kRowBytes))
    throw Error(req.input + ": the PNG is " + std::to_string(img.width) + " x " + std::to_string(img.height) +
                "; pictures are 320 pixels wide");
  // Counted before img.pixels is moved into the picture, because the closing message still needs
  // the number.
  const std::size_t bytes = img.pixels.size();
  // The min keeps the unsigned subtraction from wrapping when the offset lies past the area. From
  // byte 16000 there is room for 48000 bytes, or 150 rows; from byte 100 there are 63900 bytes,
  // reported as 199 whole rows.
  std::size_t room = kAreaBytes - std::min(place.offset, kAreaBytes);
  if (role == Role::Tv) room = layout::kTvMaxBytes;
  if (bytes > room)
    throw Error(req.input + ": the PNG is 320 x " + std::to_string(img.height) + "; " + describe(place) +
                " has room for " + std::to_string(room / kRowBytes) + " rows");

  // The room check has already refused pixels at an offset of 64000 or more, so for a picture with
  // pixels the cast to 16 bits loses nothing.
  PictureFile pic = place.area == Area::Screen
                        ? make_picture(kScreenSegment, static_cast<std::uint16_t>(place.offset), std::move(img.pixels))
                        : make_picture(0, 0, std::move(img.pixels));
  if (role) {
    Check c = check_role(pic, *role);
    // check_role adds a problem whenever it clears fits, so front() has an entry to return. Notes
    // are not shown here; info prints them.
    if (!c.fits) throw Error(req.output + ": not a " + std::string(role_name(*role)) + " picture: " + c.problems.front());
  }
  write_file_atomic(req.output, serialize(pic), req.force);
  out << "wrote " << req.output << ": " << bytes << " bytes for " << describe(place);
  if (role) out << " (" << role_name(*role) << ")";
  out << "\n";
}

void decode(const DecodeRequest& req, std::ostream& out) {
  FileStart file = read_file(req.input, kPictureReadLimit);
  PictureFile pic = parse_picture(file.bytes, req.input, file.size);
  if (!pic.complete())
    throw Error(req.input + ": the data are cut short (" + std::to_string(pic.data.size()) + " of " +
                std::to_string(pic.header.length) + " bytes)");
  // Without data at offset 0 the row range below would be empty and the PNG would have no height.
  if (pic.data.empty()) throw Error(req.input + ": holds no pixels (length 0)");
  if (req.fill < 0 || req.fill > 255) throw Error("--fill wants a pixel value 0..255");

  std::optional<Role> role = req.target.role;
  if (!role && !req.target.area) role = role_for_path(req.input);
  Place place = resolve_place(req.target, role, pic.header, place_from_header(pic.header));
  // This bound also protects the copy below, which writes at the offset without a check of its
  // own.
  if (place.offset + pic.data.size() > kAreaBytes)
    throw Error(req.input + ": " + std::to_string(pic.data.size()) + " bytes from " + describe(place) +
                " run past the end of the area (64000 bytes)");
  // An empty role compares unequal to Tv, so a TV picture decoded with an explicit area gets the
  // grey ramp unless a ramp is named.
  Ramp ramp = req.ramp.value_or(role == Role::Tv ? Ramp::Tv : Ramp::Grey);

  std::size_t first_row = req.full ? 0 : place.offset / kRowBytes;
  // Rounds up so that a partly filled last row is kept. With 1000 bytes from offset 16100,
  // first_row is 50 and end_row is 17419 / 320 = 54, which gives rows 50 to 53, a height of 4.
  std::size_t end_row = req.full ? kAreaBytes / kRowBytes : (place.offset + pic.data.size() + kRowBytes - 1) / kRowBytes;
  Image img;
  img.width = static_cast<int>(kRowBytes);
  img.height = static_cast<int>(end_row - first_row);
  img.pixels.assign(static_cast<std::size_t>(img.height) * kRowBytes, static_cast<std::uint8_t>(req.fill));
  // The data need not start at a row's edge: offset 16100 with first_row 50 starts the copy at
  // pixel 100. Pixels before and after the data keep the fill value.
  std::copy(pic.data.begin(), pic.data.end(),
            img.pixels.begin() + static_cast<std::ptrdiff_t>(place.offset - first_row * kRowBytes));
  write_file_atomic(req.output, encode_indexed_png(img, ramp_palette(ramp)), req.force);
  out << "wrote " << req.output << ": 320 x " << img.height << ", rows " << first_row << " to " << end_row - 1
      << " of " << (place.area == Area::Canvas ? "the canvas" : "the screen") << "\n";
}

int info(const InfoRequest& req, std::ostream& out) {
  FileStart file = read_file(req.input, kPictureReadLimit);
  PictureFile pic = parse_picture(file.bytes, req.input, file.size);
  const PictureHeader& h = pic.header;
  std::optional<Role> role = req.role ? req.role : role_for_path(req.input);

  out << req.input << ": " << pic.file_size << " bytes\n";
  out << "  marker   " << hex4(h.marker).substr(2) << (h.marker == 0xFD ? "" : " (not FDh)") << "\n";
  out << "  segment  " << hex4(h.segment) << (h.segment == kScreenSegment ? " (screen memory)" : "") << "\n";
  out << "  offset   " << h.offset << " (" << hex4(h.offset) << ")\n";
  out << "  length   " << h.length << (pic.complete() ? "" : " (the file holds " + std::to_string(pic.data.size()) + ")")
      << "\n";
  // With no role there is nothing to judge the file against, so this counts as success and shows
  // where the header alone would put the data.
  if (!role) {
    out << "  role     none known (name the file presents, credits, pic, tv or urvo .dat, or give --role)\n";
    out << "  lands at " << describe(place_from_header(h)) << " when loaded without a place\n";
    return 0;
  }
  Place place = place_for(*role, h);
  out << "  role     " << role_name(*role) << ": " << role_meaning(*role) << "\n";
  out << "  lands at " << describe(place) << "\n";
  if (*role == Role::Urvo) {
    int n = 1;
    for (const SpriteCut& s : layout::kSpriteCuts) {
      // The corners become byte positions, so a sprite starting at (10, 20) begins at byte 6410.
      // The test wants the whole run of bytes from the first corner to the last.
      std::size_t first = kRowBytes * static_cast<std::size_t>(s.y1) + static_cast<std::size_t>(s.x1);
      std::size_t last = kRowBytes * static_cast<std::size_t>(s.y2) + static_cast<std::size_t>(s.x2);
      // Counts the bytes really present, while check_role goes by the length in the header, so in
      // a file cut short a sprite can be listed as not covered without a problem line of its own.
      bool ok = h.segment == kScreenSegment && covers(h.offset, pic.data.size(), first, last);
      out << "  sprite " << n++ << " (" << s.x1 << ", " << s.y1 << ")-(" << s.x2 << ", " << s.y2 << ") "
          << (ok ? "covered" : "NOT covered") << "\n";
    }
  }
  Check c = check_role(pic, *role);
  for (const std::string& note : c.notes) out << "  note     " << note << "\n";
  for (const std::string& why : c.problems) out << "  problem  " << why << "\n";
  out << "  fits     " << (c.fits ? "yes" : "no") << "\n";
  // Notes leave the verdict alone; one problem is enough for 1, which main returns as the exit
  // status.
  return c.fits ? 0 : 1;
}

void look(const LookRequest& req, std::ostream& out) {
  FileStart png = read_file(req.input, kMaxPngBytes + 1);
  if (png.size > kMaxPngBytes) throw Error(req.input + ": larger than a PNG of the screen can be");
  const Image img = decode_png(png.bytes, req.input);
  // The renderer receives the pixels as a bare pointer without their size, so the dimensions are
  // settled here, and the palette must exist before it is dereferenced below.
  if (img.width != kWidth || img.height != kHeight || !img.palette)
    throw Error(req.input + ": wants an indexed 320 x 200 PNG (a dump or a screenshot)");
  std::vector<std::uint32_t> px(static_cast<std::size_t>(req.width) * static_cast<std::size_t>(req.height));
  CrtRenderer r;
  r.sharp = req.look == Look::Sharp;
  const CrtLayout l = r.render(img.pixels.data(), *img.palette, req.width, req.height, px.data(), req.width);
  std::vector<std::uint8_t> rgb(px.size() * 3);
  for (std::size_t i = 0; i < px.size(); ++i) {
    // Each rendered pixel holds red, green and blue from bit 16 down: 0x00FF8040 becomes the bytes
    // FF, 80, 40. The top byte is dropped.
    rgb[i * 3] = static_cast<std::uint8_t>(px[i] >> 16);
    rgb[i * 3 + 1] = static_cast<std::uint8_t>(px[i] >> 8);
    rgb[i * 3 + 2] = static_cast<std::uint8_t>(px[i]);
  }
  std::vector<std::uint8_t> bytes;
  if (!encode_png(rgb.data(), req.width, req.height, nullptr, false, bytes)) throw Error("out of memory");
  write_file_atomic(req.output, bytes, req.force);
  out << req.output << ": " << look_name(req.look) << " at " << req.width << "x" << req.height;
  // The layout returned by render tells whether beams were drawn at this size; if not, the output
  // line carries a note about it.
  if (req.look == Look::Crt && !l.beams()) out << " (" << crt_fallback_note(req.width, req.height) << ")";
  out << "\n";
}

}  // namespace talvemor::pictool
