/*
 * Takes picture files apart, builds them, and judges whether one suits a role. Parsing accepts
 * data that are cut short or followed by extra bytes and records enough for the caller to notice,
 * so the decision to refuse lies with the caller or with check_role. A role leads to a place
 * through place_for; without a role, place_from_header goes by the stored segment. Positions are
 * byte offsets in a 320-byte-wide area, and pixel_of turns them into coordinates for messages.
 */
#include "tools/pic/picfile.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace talvemor::pictool {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be,
  // hence the cast to unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string hex4(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04Xh", v & 0xFFFF);
  return buf;
}

}  // namespace

// Column first, then row: byte 16100 is pixel (100, 50).
std::string pixel_of(std::size_t byte) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "(%zu, %zu)", byte % kRowBytes, byte / kRowBytes);
  return buf;
}

PictureFile parse_picture(std::span<const std::uint8_t> bytes, std::string_view name,
                          std::optional<std::uint64_t> file_size) {
  if (bytes.size() < kHeaderBytes)
    throw Error(std::string(name) + ": too short for a picture header (" + std::to_string(bytes.size()) +
                " bytes, the header alone is 7)");
  PictureFile p;
  PictureHeaderBytes raw{};
  std::copy_n(bytes.begin(), kHeaderBytes, raw.begin());
  p.header = parse_picture_header(raw);
  // Takes the smaller of what the header names and what is there. A header length of 1000 in a
  // 507-byte input gives 500 data bytes, and bytes beyond the named length are left out.
  std::size_t have = std::min<std::size_t>(p.header.length, bytes.size() - kHeaderBytes);
  p.data.assign(bytes.begin() + kHeaderBytes, bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + have));
  // The caller may have read only the start of the file, so its figure for the whole is used, but
  // never one below the bytes at hand.
  p.file_size = static_cast<std::size_t>(std::max<std::uint64_t>(file_size.value_or(0), bytes.size()));
  return p;
}

// The header is written as it stands, and its length is not recomputed from the data, so whoever
// changes the data must keep the two in step; make_picture sets both.
std::vector<std::uint8_t> serialize(const PictureFile& p) {
  const PictureHeaderBytes head = picture_header_bytes(p.header);
  std::vector<std::uint8_t> out(kHeaderBytes + p.data.size());
  std::copy(head.begin(), head.end(), out.begin());
  std::copy(p.data.begin(), p.data.end(), out.begin() + kHeaderBytes);
  return out;
}

PictureFile make_picture(std::uint16_t segment, std::uint16_t offset, std::vector<std::uint8_t> data) {
  // The length field has 16 bits, so 65,536 bytes would be stored as length 0.
  if (data.size() > 0xFFFF) throw Error("a picture file holds at most 65,535 data bytes");
  PictureFile p;
  p.header.marker = 0xFD;
  p.header.segment = segment;
  p.header.offset = offset;
  p.header.length = static_cast<std::uint16_t>(data.size());
  // Worked out before the next line moves the data away.
  p.file_size = kHeaderBytes + data.size();
  p.data = std::move(data);
  return p;
}

std::optional<Role> role_for_path(std::string_view path) {
  // Both kinds of slash separate folders on every platform, so "show\TV.DAT" comes down to
  // "tv.dat" and then to the name "tv".
  std::size_t slash = path.find_last_of("/\\");
  std::string base = lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  // The size test comes first because the subtraction would wrap for names under four characters.
  if (base.size() < 4 || base.substr(base.size() - 4) != ".dat") return std::nullopt;
  return role_from_name(std::string_view(base).substr(0, base.size() - 4));
}

// Only the sprite sheet uses the header, and only its offset; whether the segment is screen memory
// is left to check_role.
Place place_for(Role r, const PictureHeader& h) {
  switch (r) {
    case Role::Tv: return {Area::Screen, layout::kTvOffset};
    case Role::Urvo: return {Area::Screen, h.offset};
    default: return {Area::Canvas, 0};
  }
}

// Any segment other than screen memory means the canvas, and the stored offset is then ignored.
Place place_from_header(const PictureHeader& h) {
  if (h.segment == kScreenSegment) return {Area::Screen, h.offset};
  return {Area::Canvas, 0};
}

// Both first and last are inclusive: 320 bytes from offset 0 cover 0 to 319 but not 320. With
// length 0 and first no greater than last, nothing is covered.
bool covers(std::size_t offset, std::size_t length, std::size_t first, std::size_t last) {
  return first >= offset && last < offset + length;
}

// Collects every problem instead of stopping at the first, so info can list them together.
// Problems clear fits; notes describe oddities that leave the file usable.
Check check_role(const PictureFile& p, Role r) {
  Check c;
  // Clearing fits and adding the reason happen together here, which encode relies on when it shows
  // the first problem.
  auto fail = [&](std::string why) {
    c.fits = false;
    c.problems.push_back(std::move(why));
  };
  const PictureHeader& h = p.header;
  if (!p.complete())
    fail("the data are cut short: the file holds " + std::to_string(p.data.size()) + " of the " +
         std::to_string(h.length) + " bytes its header names (the show stops with \"Bad file mode\")");
  if (h.marker != 0xFD)
    c.notes.push_back("the marker is " + hex4(h.marker).substr(2) + ", not FDh; the show loads it all the same");
  if (p.complete() && p.trailing() > 0)
    c.notes.push_back(std::to_string(p.trailing()) + " bytes after the data are never read");

  // The checks below use the length the header claims, not the bytes present; missing bytes were
  // already reported above.
  const std::size_t len = h.length;
  switch (r) {
    case Role::Presents:
    case Role::Credits:
    case Role::Pic:
      if (len > kAreaBytes) {
        fail("length " + std::to_string(len) + " is more than the canvas holds (64000 bytes)");
      } else if (len == 0) {
        c.notes.push_back("length 0: the load leaves the canvas as it was");
      } else if (len < kAreaBytes) {
        // The last pixel filled is at len - 1: length 640 ends at (319, 1). A full canvas needs no
        // note.
        c.notes.push_back("fills canvas pixels (0, 0) to " + pixel_of(len - 1) +
                          "; the rest keeps what the canvas held");
      }
      break;
    case Role::Tv:
      if (len > layout::kTvMaxBytes) {
        fail("length " + std::to_string(len) + " is more than rows 50 to 199 hold (48000 bytes)");
      } else if (len == 0) {
        c.notes.push_back("length 0: the TV shows a black screen");
      } else if (len < layout::kTvMaxBytes) {
        // Counts from the TV picture's own start, so 3200 bytes from row 50 end at pixel (319,
        // 59).
        c.notes.push_back("fills screen pixels " + pixel_of(layout::kTvOffset) + " to " +
                          pixel_of(layout::kTvOffset + len - 1) + "; the rest stays black");
      }
      break;
    case Role::Urvo: {
      if (h.segment != kScreenSegment)
        fail("stored segment " + hex4(h.segment) + " is not screen memory (A000h)");
      if (std::size_t{h.offset} + len > kAreaBytes)
        fail("stored offset " + std::to_string(h.offset) + " + length " + std::to_string(len) +
             " runs past the end of screen memory (64000)");
      int n = 1;
      for (const SpriteCut& s : layout::kSpriteCuts) {
        std::size_t first = kRowBytes * static_cast<std::size_t>(s.y1) + static_cast<std::size_t>(s.x1);
        std::size_t last = kRowBytes * static_cast<std::size_t>(s.y2) + static_cast<std::size_t>(s.x2);
        // Each sprite gets its own problem line with the bytes it needs and those the file holds.
        // Length 0 is worded separately, since offset + len - 1 would then name a byte before the
        // start.
        if (!covers(h.offset, len, first, last))
          fail("sprite " + std::to_string(n) + " (" + std::to_string(s.x1) + ", " + std::to_string(s.y1) + ")-(" +
               std::to_string(s.x2) + ", " + std::to_string(s.y2) + ") is not covered: it needs screen bytes " +
               std::to_string(first) + " to " + std::to_string(last) + ", the file holds " +
               (len == 0 ? std::string("none")
                         : std::to_string(h.offset) + " to " + std::to_string(std::size_t{h.offset} + len - 1)));
        ++n;
      }
      break;
    }
  }
  return c;
}

}  // namespace talvemor::pictool
