/*
 * Runs the flash analysis over a show as it is refreshed and puts the result into words. Each
 * refresh becomes packed RGB and enters the analyser on a fixed frame grid, with the previous
 * picture repeated for skipped frames. Finishing stores the analyser's report beside the stage
 * times, from which the text and JSON reports name the scenes of each stretch.
 */
#include "hosts/flash/show_map.hpp"

#include <cstdio>

namespace talvemor::flash {

namespace {

Options show_options() { return Options{Standard::Wcag, kShowFieldWidth, kShowFieldHeight}; }

}  // namespace

// A stage lasts until the next begins, the last one without end. With stages at 0, 10 and 20 s, a
// span of 9.5 to 10 s names the first two: a start on to_s counts, an end on from_s does not.
std::string ShowFlashMap::scenes(double from_s, double to_s) const {
  std::vector<Stage> in;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    const double begin = stages[i].first;
    const double end = i + 1 < stages.size() ? stages[i + 1].first : 1e300;
    if (begin <= to_s && end > from_s) in.push_back(stages[i].second);
  }
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (i > 0) out += i + 1 == in.size() ? " and " : ", ";
    out += stage_title(in[i]);
  }
  return out.empty() ? "the show" : out;
}

void shown_picture(const Adapter& a, std::vector<std::uint8_t>& rgb) {
  const Rgb8Table table = a.shown_rgb();
  rgb.resize(kScreenBytes * 3);
  const auto& vram = a.vram();
  for (std::size_t i = 0; i < static_cast<std::size_t>(kScreenBytes); ++i) {
    const Rgb8 c = table[vram[i]];
    rgb[3 * i] = c.r;
    rgb[3 * i + 1] = c.g;
    rgb[3 * i + 2] = c.b;
  }
}

FlashMapViewer::FlashMapViewer(std::int64_t fps_num, std::int64_t fps_den)
    : num_(fps_num), den_(fps_den), analyser_(kWidth, kHeight, show_options()) {}

std::uint64_t FlashMapViewer::refresh_period_ns() const {
  return static_cast<std::uint64_t>(den_ * 1'000'000'000 / num_);
}

// The time is rounded to the nearest nanosecond from the frame number, so errors do not add up: at
// 30/1, frame 2 falls at 66666667 ns. A pending stage begins at this frame, held or new.
void FlashMapViewer::add_frame() {
  // Frame n is shown at n / fps seconds, as in a recording at that rate.
  const std::int64_t t = (frames_ * den_ * 1'000'000'000 * 2 + num_) / (2 * num_);
  if (pending_) {
    map_.stages.emplace_back(static_cast<double>(t) / 1e9, *pending_);
    pending_.reset();
  }
  analyser_.add(rgb_.data(), kWidth * 3, t);
  ++frames_;
}

void FlashMapViewer::refresh(const Adapter& a, std::uint64_t show_ns) {
  if (!started_) {
    started_ = true;
    first_ns_ = show_ns;
  } else if (show_ns > first_ns_) {
    // Refreshes the show skipped in its time hold the last picture, as a
    // recording repeats it.
    const std::int64_t elapsed = static_cast<std::int64_t>(show_ns - first_ns_);
    // Elapsed time in frames, rounded to nearest. At 60/1, a second refresh 50 ms after the first
    // gives 3: frames 1 and 2 repeat the old picture and the new one becomes frame 3.
    const std::int64_t due = (elapsed * num_ * 2 + den_ * 1'000'000'000) / (2 * den_ * 1'000'000'000);
    while (frames_ < due) add_frame();
  }
  // Converted only after the loop, which still needs the old picture in rgb_.
  shown_picture(a, rgb_);
  add_frame();
}

ShowFlashMap FlashMapViewer::finish() {
  map_.report = analyser_.finish();
  return map_;
}

// Scenes are looked up to the last transition counted, since to_s may reach into a later stage
// that added none.
std::vector<std::string> report_lines(const ShowFlashMap& m) {
  std::vector<std::string> out;
  for (const Stretch& s : m.report.stretches) {
    char line[256];
    std::snprintf(line, sizeof line, "%s: %s flashes: %d transitions in a second over %.1f %% of a 10-degree field, %.2f-%.2f s",
                  m.scenes(s.from_s, s.last_s).c_str(), kind_name(s.kind), s.transitions, 100 * s.area, s.from_s, s.to_s);
    out.emplace_back(line);
  }
  if (out.empty()) out.emplace_back("no flashes over the limit");
  return out;
}

std::string report_json(const ShowFlashMap& m) {
  std::string scenes = "[";
  for (const Stretch& s : m.report.stretches) {
    if (scenes.size() > 1) scenes += ", ";
    scenes += '"';
    scenes += m.scenes(s.from_s, s.last_s);
    scenes += '"';
  }
  scenes += "]";
  // The insertion goes before the last character, so the object's closing brace must end the
  // string.
  std::string json = to_json("talvemor", m.report, show_options());
  // The scenes beside the stretches they name, in the same order.
  json.insert(json.size() - 1, ", \"scenes\": " + scenes);
  return json + "\n";
}

}  // namespace talvemor::flash
