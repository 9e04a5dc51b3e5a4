/*
 * Measures how much of a video flashes. Each frame given to add() is compared with the one before
 * it, and each pixel's transitions are counted over the last second, index 0 for luminance and 1
 * for saturated red. A frame keeps a bit for each transition it added, so expire() can take them
 * back. The counts, histograms and flashing totals describe the same window and must change
 * together. From them the fullest field is searched, and seconds and stretches are gathered in a
 * report, which finish() completes and describe() and to_json() turn into text.
 */
#include "hosts/flash/analyser.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace talvemor::flash {

namespace {

constexpr std::int64_t kSecondNs = 1'000'000'000;
constexpr double kLuminanceStep = 0.1;
constexpr double kDarkerBelow = 0.8;
constexpr double kRedStep = 0.2;  // in u'v'
constexpr double kRedShare = 0.8;

// sRGB components as linear light, 0..1.
const std::array<double, 256>& linear_table() {
  static const std::array<double, 256> t = [] {
    std::array<double, 256> out{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      // Bytes 0 to 10 lie on the straight part of the sRGB curve (10/255 = 0.0392), 11 and up on
      // the power part. The table spares detect() a pow() for each component.
      out[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return out;
  }();
  return t;
}

// Each component's share of the relative luminance.
const std::array<std::array<double, 256>, 3>& luminance_tables() {
  static const std::array<std::array<double, 256>, 3> t = [] {
    std::array<std::array<double, 256>, 3> out{};
    const double w[3] = {0.2126, 0.7152, 0.0722};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) out[c][i] = w[c] * linear_table()[i];
    return out;
  }();
  return t;
}

struct Colour {
  double luminance, red_share;
  double u, v;  // CIE 1976 UCS chromaticity
  bool saturated;
};

// Goes from linear light through CIE XYZ to u'v'; the luminance is the Y on the way. The tests on
// sum and d keep black from dividing by zero: it has red share 0 and is not saturated.
Colour colour_of(const std::uint8_t* px) {
  const auto& lin = linear_table();
  const double r = lin[px[0]], g = lin[px[1]], b = lin[px[2]];
  const double sum = r + g + b;
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  const double d = x + 15 * y + 3 * z;
  Colour c{y, sum > 0 ? r / sum : 0, 0, 0, sum > 0 && r >= kRedShare * sum};
  if (d > 0) {
    c.u = 4 * x / d;
    c.v = 9 * y / d;
  } else {  // black: the white point, as any grey
    c.u = 0.1978;
    c.v = 0.4683;
  }
  return c;
}

double chromaticity_change(const Colour& a, const Colour& b) { return std::hypot(a.u - b.u, a.v - b.v); }

// Rounds down below zero too, where plain division would round towards zero: -1 ns belongs to
// second -1, not to second 0.
std::int64_t second_of(std::int64_t t) { return t >= 0 ? t / kSecondNs : -((-t + kSecondNs - 1) / kSecondNs); }

void append_number(std::string& s, double v, int decimals) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  s += buf;
}

}  // namespace

double relative_luminance(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t px[3] = {r, g, b};
  return colour_of(px).luminance;
}
bool saturated_red(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t px[3] = {r, g, b};
  return colour_of(px).saturated;
}
double chromaticity_change(const std::uint8_t* a, const std::uint8_t* b) {
  return chromaticity_change(colour_of(a), colour_of(b));
}

const char* kind_name(Kind k) { return k == Kind::General ? "general" : "red"; }

Analyser::Analyser(int width, int height, Options options) : width_(width), height_(height), options_(options) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("frame size must be positive");
  if (options_.standard == Standard::Broadcast) {
    fw_ = width;
    fh_ = height;
    field_pixels_ = static_cast<long>(width) * height;
  } else {
    if (options_.field_width <= 0 || options_.field_height <= 0)
      throw std::invalid_argument("field size must be positive");
    // A field wider than the picture takes in the dark around it too.
    fw_ = std::min(width, options_.field_width);
    fh_ = std::min(height, options_.field_height);
    // The area stays that of the whole field even when the picture is smaller. A 100x100 picture
    // in a 200x200 field has at most 10,000 flashing pixels, and 4 * 10,000 is not more than
    // 40,000, so it is not over.
    field_pixels_ = static_cast<long>(options_.field_width) * options_.field_height;
  }
  const std::size_t n = static_cast<std::size_t>(width) * height;
  prev_.assign(n * 3, 0);
  for (int k = 0; k < 2; ++k) {
    dir_[k].assign(n, 0);
    last_seq_[k].assign(n, 0);
    count_[k].assign(n, 0);
    row_flashing_[k].assign(static_cast<std::size_t>(height), 0);
    histogram_[k].assign(kHistogram, 0);
    histogram_[k][0] = static_cast<long>(n);
  }
  lum_.assign(n, 0);
  low_.assign(n, 0);
  high_.assign(n, 0);
  sat_.assign(n, 0);
  column_.assign(static_cast<std::size_t>(width), 0);
}

// Undoes what note() did for frames that have left the window, so each total changed there is
// changed back here. The window is open at its old end: a frame exactly one second old goes.
void Analyser::expire(std::int64_t time_ns) {
  while (!held_.empty() && held_.front().time_ns <= time_ns - kSecondNs) {
    Held& h = held_.front();
    for (int k = 0; k < 2; ++k) {
      if (!h.any[k]) continue;
      const auto& bits = h.bits[k];
      for (std::size_t w = 0; w < bits.size(); ++w) {
        // Visits the set bits only, clearing the lowest each time round. In word 2, the value
        // binary 1010 stands for pixels 129 and 131. The count trailing zeros needs a word that is
        // not 0, which the loop condition ensures.
        for (std::uint64_t word = bits[w]; word; word &= word - 1) {
          const std::size_t p = w * 64 + static_cast<std::size_t>(__builtin_ctzll(word));
          const std::uint16_t was = count_[k][p]--;
          --histogram_[k][std::min<std::size_t>(was, kHistogram - 1)];
          ++histogram_[k][std::min<std::size_t>(was - 1u, kHistogram - 1)];
          if (was == kFlashingTransitions) {
            --flashing_[k];
            --row_flashing_[k][p / static_cast<std::size_t>(width_)];
          }
        }
      }
    }
    spare_.push_back(std::move(h));
    held_.pop_front();
  }
}

// Counts a transition only when the direction differs from the pixel's last one, so two changes
// the same way in a row count once. last_seq_ is renewed even then, which keeps the direction
// alive for another second. The frame h is not in held_ yet, hence the fallback to its own seq.
void Analyser::note(int k, std::size_t p, int dir, Held& h) {
  // A direction older than the second is forgotten: the next change starts anew.
  const std::uint32_t oldest = held_.empty() ? h.seq : held_.front().seq;
  if (last_seq_[k][p] < oldest) dir_[k][p] = 0;
  last_seq_[k][p] = h.seq;
  if (dir_[k][p] == dir) return;
  dir_[k][p] = static_cast<std::int8_t>(dir);
  h.bits[k][p / 64] |= std::uint64_t{1} << (p % 64);
  h.any[k] = true;
  const std::uint16_t was = count_[k][p]++;
  --histogram_[k][std::min<std::size_t>(was, kHistogram - 1)];
  ++histogram_[k][std::min<std::size_t>(was + 1u, kHistogram - 1)];
  if (was + 1 == kFlashingTransitions) {
    ++flashing_[k];
    ++row_flashing_[k][p / static_cast<std::size_t>(width_)];
  }
}

// A fade counts once: from 0.50 through 0.45 to 0.38, the fall is counted at 0.38, 0.12 below the
// high, and both extremes restart there. Going on to 0.30 only lowers lo, as dir already says
// falling; a rise to 0.42 is then counted from 0.30.
void Analyser::follow_luminance(std::size_t p, float before, float now, Held& h) {
  // The pixel's luminance is followed from turning point to turning point:
  // a transition is counted when it has moved 0.1 from the extreme it
  // reached since the last one, however many frames that took.
  const std::uint32_t oldest = held_.empty() ? h.seq : held_.front().seq;
  std::int8_t& dir = dir_[0][p];
  float& lo = low_[p];
  float& hi = high_[p];
  if (last_seq_[0][p] < oldest) {  // nothing for a second: start again from here
    dir = 0;
    lo = hi = before;
    last_seq_[0][p] = h.seq;
  }
  lo = std::min(lo, now);
  hi = std::max(hi, now);
  const bool rise = dir <= 0 && static_cast<double>(now) - lo >= kLuminanceStep && lo < kDarkerBelow;
  const bool fall = dir >= 0 && static_cast<double>(hi) - now >= kLuminanceStep && now < kDarkerBelow;
  if (rise == fall) return;  // neither (both cannot be: one of them is the extreme)
  dir = 0;                   // so that note() counts it
  note(0, p, rise ? 1 : -1, h);
  lo = hi = now;
}

// The first frame only fills the stored state and counts nothing, whatever `changed` says. Later,
// a row whose flag is false is skipped without being compared, so a caller that passes flags must
// mark every row that differs from the last frame. Without flags the rows are compared here.
void Analyser::detect(const std::uint8_t* rgb, std::ptrdiff_t stride, const std::vector<bool>* changed, Held& h) {
  const auto& lt = luminance_tables();
  const auto& lin = linear_table();
  auto luminance = [&](const std::uint8_t* c) {
    return static_cast<float>(lt[0][c[0]] + lt[1][c[1]] + lt[2][c[2]]);
  };
  auto saturated = [&](const std::uint8_t* c) {
    const double r = lin[c[0]];
    return r > 0 && r >= kRedShare * (r + lin[c[1]] + lin[c[2]]);
  };
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * 3;
  for (int y = 0; y < height_; ++y) {
    const std::uint8_t* cur = rgb + stride * y;
    std::uint8_t* old = prev_.data() + row_bytes * y;
    const std::size_t row = static_cast<std::size_t>(y) * width_;
    if (!have_prev_) {
      for (int x = 0; x < width_; ++x) {
        lum_[row + x] = low_[row + x] = high_[row + x] = luminance(cur + 3 * x);
        sat_[row + x] = saturated(cur + 3 * x);
      }
    } else if (changed ? !(*changed)[static_cast<std::size_t>(y)] : std::memcmp(cur, old, row_bytes) == 0) {
      continue;  // nothing changed: nothing to follow or keep
    } else {
      for (int x = 0; x < width_; ++x) {
        const std::uint8_t* c = cur + 3 * x;
        const std::uint8_t* o = old + 3 * x;
        if (c[0] == o[0] && c[1] == o[1] && c[2] == o[2]) continue;
        const std::size_t p = row + x;
        const float la = lum_[p], lb = luminance(c);
        lum_[p] = lb;
        follow_luminance(p, la, lb, h);
        const bool sa = sat_[p], sb = saturated(c);
        sat_[p] = sb;
        // The full colour is worked out only when one side is saturated red, as it costs far more
        // than the tables. Pure red to black moves about 0.26 in u'v' and the red share falls from
        // 1 to 0, so it is noted as -1; the way back is +1.
        if (sa || sb) {
          const Colour a = colour_of(o), b = colour_of(c);
          if (chromaticity_change(a, b) > kRedStep) note(1, p, b.red_share > a.red_share ? 1 : -1, h);
        }
      }
    }
    std::memcpy(old, cur, row_bytes);
  }
  have_prev_ = true;
}

// Finds the most pixels with at_least transitions or more in any placement of the field. column_
// holds, for each column, how many such pixels lie in the current band of fh_ rows. It is scratch
// space written even by this const method, so calls on one object must not overlap.
long Analyser::best_field(int k, int at_least) const {
  const auto* c = &count_[k];
  const std::size_t w = static_cast<std::size_t>(width_);
  if (fw_ == width_ && fh_ == height_) {
    if (at_least == kFlashingTransitions) return flashing_[k];
    return static_cast<long>(std::count_if(c->begin(), c->end(), [&](std::uint16_t v) { return v >= at_least; }));
  }
  // Rows and bands of rows with too few such pixels to matter are skipped:
  // only the flashing pixels are known per row, and fewer pixels reach any
  // higher count.
  const auto& rows = row_flashing_[k];
  const bool exact_rows = at_least == kFlashingTransitions;  // rows[] counts these
  std::fill(column_.begin(), column_.end(), 0u);
  long best = 0, band = 0;
  for (int y = 0; y < height_; ++y) {
    const bool add_row = !exact_rows || rows[y] > 0;
    if (add_row) {
      const std::uint16_t* in = c->data() + w * y;
      for (std::size_t x = 0; x < w; ++x) column_[x] += in[x] >= at_least;
    }
    band += rows[y];
    if (y >= fh_) {
      band -= rows[y - fh_];
      // A row is taken out under the same test that let it in, or column_ would no longer match
      // the band.
      if (!exact_rows || rows[y - fh_] > 0) {
        const std::uint16_t* out = c->data() + w * (y - fh_);
        for (std::size_t x = 0; x < w; ++x) column_[x] -= out[x] >= at_least;
      }
    }
    if (y < fh_ - 1 || (at_least >= kFlashingTransitions && band <= best)) continue;  // cannot beat the best
    long sum = 0;
    for (int x = 0; x < fw_; ++x) sum += column_[x];
    best = std::max(best, sum);
    // Moving the field one column right adds the column that enters and drops the one that leaves,
    // so a band costs one pass over the width whatever the field's size.
    for (std::size_t x = fw_; x < w; ++x) {
      sum += static_cast<long>(column_[x]) - static_cast<long>(column_[x - fw_]);
      best = std::max(best, sum);
    }
  }
  return best;
}

int Analyser::qualified_transitions(int k) const {
  // The most transitions a quarter of some field reaches (area falls as the
  // count rises, so a bisection finds it).
  // The histogram of counts bounds it first: pixels with `mid` transitions
  // or more, wherever they are, must fill a quarter of a field.
  auto at_least = [&](std::size_t c) {
    long n = 0;
    // The last bin also holds every higher count, so beyond it this is an upper bound, which is
    // enough to rule a count out.
    for (std::size_t i = std::min(c, kHistogram - 1); i < kHistogram; ++i) n += histogram_[k][i];
    return n;
  };
  // A frame adds at most one transition of a kind to a pixel, so no count exceeds the number of
  // held frames. The quarter must be exceeded: in a field of 400 pixels, 101 are enough and 100
  // are not.
  int lo = 0, hi = static_cast<int>(held_.size());
  while (hi > 0 && 4 * at_least(static_cast<std::size_t>(hi)) <= field_pixels_) --hi;
  while (lo < hi) {
    // Rounded up, so that lo = mid always moves on. With hi = 4 and an answer of 3, the tries are
    // 2 (fits), 3 (fits) and 4 (does not).
    const int mid = (lo + hi + 1) / 2;
    if (4 * best_field(k, mid) > field_pixels_) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Takes the second's figures from the window as its last frame left it, and passes the transitions
// on to stretches still open. Seconds in which no frame falls get no entry.
void Analyser::close_second() {
  if (!second_) return;
  second_->general = qualified_transitions(0);
  second_->red = qualified_transitions(1);
  for (int k = 0; k < 2; ++k) {
    if (flashing_[k] > 0)
      second_->area = std::max(second_->area, static_cast<double>(best_field(k, kFlashingTransitions)) /
                                                  static_cast<double>(field_pixels_));
  }
  if (open_[0]) open_[0]->transitions = std::max(open_[0]->transitions, second_->general);
  if (open_[1]) open_[1]->transitions = std::max(open_[1]->transitions, second_->red);
  report_.seconds.push_back(*second_);
  second_.reset();
}

bool Analyser::add(const std::uint8_t* rgb, std::ptrdiff_t stride, std::int64_t time_ns,
                   const std::vector<bool>* changed) {
  if (changed && changed->size() != static_cast<std::size_t>(height_))
    throw std::invalid_argument("one changed flag a row");
  if (!held_.empty() && time_ns <= held_.back().time_ns) throw std::invalid_argument("frame times must increase");
  const std::int64_t s = second_of(time_ns);
  // This must come before expire() and detect(): the figures belong to the old second, and the new
  // frame would already have changed the counts.
  if (second_ && second_->index != s) close_second();
  if (!second_) {
    second_ = Second{};
    second_->index = static_cast<int>(s);
  }
  expire(time_ns);

  Held h;
  if (!spare_.empty()) {
    h = std::move(spare_.back());
    spare_.pop_back();
  }
  const std::size_t words = (static_cast<std::size_t>(width_) * height_ + 63) / 64;
  for (int k = 0; k < 2; ++k) {
    // A reused frame still has the bits it was retired with. Left set, they would later make
    // expire() take back transitions that were never counted; when none were set, the clearing is
    // spared.
    if (h.any[k] || h.bits[k].size() != words) h.bits[k].assign(words, 0);
    h.any[k] = false;
  }
  h.time_ns = time_ns;
  h.seq = seq_++;
  detect(rgb, stride, changed, h);
  held_.push_back(std::move(h));
  ++report_.frames;

  const double t = static_cast<double>(time_ns) / kSecondNs;
  for (int k = 0; k < 2; ++k) {
    Now& now = now_[k];
    // Fields are searched only when enough pixels flash to fill a quarter of
    // one; the second's figure is taken when it closes.
    const long best = 4 * flashing_[k] > field_pixels_ ? best_field(k, kFlashingTransitions) : 0;
    now.area = static_cast<double>(best) / static_cast<double>(field_pixels_);
    now.over = 4 * best > field_pixels_;
    // The count a quarter of a field reaches: when a stretch opens and at
    // the end of each second in it (close_second).
    now.transitions = now.over && !open_[k] ? qualified_transitions(k) : 0;
    second_->area = std::max(second_->area, now.area);
    second_->over = second_->over || now.over;
    auto& open = open_[k];
    if (now.over) {
      if (!open) {
        open = Stretch{};
        open->kind = k == 0 ? Kind::General : Kind::Red;
        // The stretch is dated back to the oldest held frame with a transition, not to the frame
        // that tipped it over. There is one, since pixels flash only through transitions of held
        // frames.
        const auto first = std::find_if(held_.begin(), held_.end(), [&](const Held& f) { return f.any[k]; });
        open->from_s = static_cast<double>(first->time_ns) / kSecondNs;
        const auto last = std::find_if(held_.rbegin(), held_.rend(), [&](const Held& f) { return f.any[k]; });
        open->last_s = static_cast<double>(last->time_ns) / kSecondNs;
      }
      open->to_s = t;
      if (held_.back().any[k]) open->last_s = t;
      // The most transitions a quarter of a field reaches in the stretch:
      // one more is tried each frame.
      open->transitions = std::max(open->transitions, now.transitions);
      while (4 * best_field(k, open->transitions + 1) > field_pixels_) ++open->transitions;
      open->area = std::max(open->area, now.area);
    } else if (open) {
      // A stretch that starts inside the last one's second is the same one.
      auto last = std::find_if(report_.stretches.rbegin(), report_.stretches.rend(),
                               [&](const Stretch& x) { return x.kind == open->kind; });
      // As the start is dated back, a short break does not split a stretch: if the last one ended
      // at 3.0 s and flashing is over again at 3.6 s with a first transition at 2.9 s, the two are
      // joined.
      if (last != report_.stretches.rend() && open->from_s <= last->to_s) {
        last->to_s = open->to_s;
        last->last_s = open->last_s;
        last->transitions = std::max(last->transitions, open->transitions);
        last->area = std::max(last->area, open->area);
      } else {
        report_.stretches.push_back(*open);
      }
      open.reset();
    }
  }
  return over_now();
}

// Closes the last second first, so that stretches still open get its transitions before they are
// joined or stored as in add(). Stretches were stored as they ended, so a long one can follow a
// shorter one that began later; the sort puts them in order of start.
Report Analyser::finish() {
  close_second();
  for (int k = 0; k < 2; ++k) {
    if (!open_[k]) continue;
    auto last = std::find_if(report_.stretches.rbegin(), report_.stretches.rend(),
                             [&](const Stretch& x) { return x.kind == open_[k]->kind; });
    if (last != report_.stretches.rend() && open_[k]->from_s <= last->to_s) {
      last->to_s = open_[k]->to_s;
      last->last_s = open_[k]->last_s;
      last->transitions = std::max(last->transitions, open_[k]->transitions);
      last->area = std::max(last->area, open_[k]->area);
    } else {
      report_.stretches.push_back(*open_[k]);
    }
    open_[k].reset();
  }
  std::stable_sort(report_.stretches.begin(), report_.stretches.end(),
                   [](const Stretch& a, const Stretch& b) { return a.from_s < b.from_s; });
  return report_;
}

// Gives one clause for each stretch, joined by semicolons, and an empty string when there are
// none. An area of 0.253 is written as 25.3 %.
std::string describe(const Report& r, const Options& o) {
  std::string s;
  const std::string field =
      o.standard == Standard::Broadcast ? "the screen"
                                        : std::to_string(o.field_width) + "x" + std::to_string(o.field_height) + " field";
  for (const Stretch& x : r.stretches) {
    if (!s.empty()) s += "; ";
    s += kind_name(x.kind);
    s += " flashes: ";
    s += std::to_string(x.transitions);
    s += " transitions in a second over ";
    append_number(s, 100 * x.area, 1);
    s += " % of " + field + ", ";
    append_number(s, x.from_s, 2);
    s += "-";
    append_number(s, x.to_s, 2);
    s += " s";
  }
  return s;
}

std::string to_json(const std::string& name, const Report& r, const Options& o) {
  std::string s = "{\"video\": \"";
  for (char c : name) {
    if (c == '"' || c == '\\') s += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      s += buf;
      continue;
    }
    s += c;
  }
  s += "\", \"standard\": \"";
  s += kStandards.name(o.standard);
  s += "\"";
  if (o.standard == Standard::Wcag)
    s += ", \"field\": [" + std::to_string(o.field_width) + ", " + std::to_string(o.field_height) + "]";
  s += ", \"frames\": " + std::to_string(r.frames);
  s += ", \"pass\": ";
  s += r.pass() ? "true" : "false";
  s += ", \"seconds\": [";
  for (std::size_t i = 0; i < r.seconds.size(); ++i) {
    const Second& x = r.seconds[i];
    if (i) s += ", ";
    s += "{\"second\": " + std::to_string(x.index) + ", \"general_transitions\": " + std::to_string(x.general) +
         ", \"red_transitions\": " + std::to_string(x.red) + ", \"flashing_area\": ";
    append_number(s, x.area, 4);
    s += ", \"over\": ";
    s += x.over ? "true" : "false";
    s += "}";
  }
  s += "], \"stretches\": [";
  for (std::size_t i = 0; i < r.stretches.size(); ++i) {
    const Stretch& x = r.stretches[i];
    if (i) s += ", ";
    s += "{\"kind\": \"";
    s += kind_name(x.kind);
    s += "\", \"from\": ";
    append_number(s, x.from_s, 3);
    s += ", \"to\": ";
    append_number(s, x.to_s, 3);
    s += ", \"transitions\": " + std::to_string(x.transitions) + ", \"area\": ";
    append_number(s, x.area, 4);
    s += "}";
  }
  s += "]}";
  return s;
}

}  // namespace talvemor::flash
