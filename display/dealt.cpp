#include "display/dealt.hpp"

#include <cstring>

#include "runtime/cpu_features.hpp"

namespace talvemor::dealt {

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 200;

// Pixel by pixel, for every build.
void from_lines_plain(const std::uint8_t* lines, std::uint8_t* rows) {
  for (int r = 0; r < kRows; ++r)
    for (int q = 0; q < 4; ++q) std::memset(rows + kStride * r + kQuarter * q + kLanes, 0, kQuarter - kLanes);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) rows[index(x, y)] = lines[kWidth * y + x];
}

void to_lines_plain(const std::uint8_t* rows, std::uint8_t* lines) {
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) lines[kWidth * y + x] = rows[index(x, y)];
}

void to_lines_band_plain(const std::uint8_t* rows, std::uint8_t* lines, int band) {
  for (int r = band * kBandRows; r < (band + 1) * kBandRows; ++r)
    for (int y = 0; y < kHeight; ++y) {
      const int x = r >= y ? r - y : r - y + kRows;
      lines[kWidth * y + x] = rows[kStride * r + kQuarter * (y % 4) + y / 4];
    }
}

struct Forms {
  void (*from)(const std::uint8_t* lines, std::uint8_t* rows);
  void (*to)(const std::uint8_t* rows, std::uint8_t* lines);
  void (*band)(const std::uint8_t* rows, std::uint8_t* lines, int band);
};

constexpr Forms kPlain = {from_lines_plain, to_lines_plain, to_lines_band_plain};

// Null where this build or processor has no such form.
const Forms* forms_of(Form form) {
  switch (form) {
    case Form::Plain:
      return &kPlain;
    default:
      return nullptr;
  }
}

const Forms& fastest() {
  static const Forms& f = [] {
    const Forms* fast = forms_of(Form::Avx512);
    return fast ? *fast : kPlain;
  }();
  return f;
}

}  // namespace

void from_lines(const std::uint8_t* lines, std::uint8_t* rows) { fastest().from(lines, rows); }
void to_lines(const std::uint8_t* rows, std::uint8_t* lines) { fastest().to(rows, lines); }
void to_lines_band(const std::uint8_t* rows, std::uint8_t* lines, int band) { fastest().band(rows, lines, band); }

bool form_available(Form form) { return forms_of(form) != nullptr; }
void from_lines_on(Form form, const std::uint8_t* lines, std::uint8_t* rows) { forms_of(form)->from(lines, rows); }
void to_lines_on(Form form, const std::uint8_t* rows, std::uint8_t* lines) { forms_of(form)->to(rows, lines); }
void to_lines_band_on(Form form, const std::uint8_t* rows, std::uint8_t* lines, int band) {
  forms_of(form)->band(rows, lines, band);
}

}  // namespace talvemor::dealt
