#pragma once
// The show's own flash map: a viewer that analyses exactly what the display
// shows, frame by frame at the display's refresh (as a recording at that
// rate holds it), at the geometry of a 4:3 picture filling a 1024 x 768
// screen, where a 10-degree field is 107 x 67 of the show's pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/flash/analyser.hpp"
#include "hosts/viewer.hpp"

namespace talvemor::flash {

inline constexpr int kShowFieldWidth = 107;
inline constexpr int kShowFieldHeight = 67;

struct ShowFlashMap {
  Report report;
  std::vector<std::pair<double, Stage>> stages;  // when each stage's first frame came
  // The scenes a stretch of show time falls in: "tv", "swarm1 and swarm2".
  std::string scenes(double from_s, double to_s) const;
};

// The whole picture as packed 8-bit RGB: screen memory through what the
// display shows for each value.
void shown_picture(const Adapter& a, std::vector<std::uint8_t>& rgb);

class FlashMapViewer final : public Viewer {
 public:
  explicit FlashMapViewer(std::int64_t fps_num = kRefreshNum, std::int64_t fps_den = kRefreshDen);
  std::uint64_t refresh_period_ns() const override;
  void refresh(const Adapter& a, std::uint64_t show_ns) override;
  void stage(Stage s) override { pending_ = s; }
  ShowFlashMap finish();

 private:
  void add_frame();
  std::int64_t num_, den_;
  Analyser analyser_;
  std::vector<std::uint8_t> rgb_;
  bool started_ = false;
  std::uint64_t first_ns_ = 0;
  std::int64_t frames_ = 0;
  std::optional<Stage> pending_;
  ShowFlashMap map_;
};

// One line a stretch: "tv: general flashes: 11 transitions in a second over
// 50.8 % of the 10-degree field, 27.04-37.17 s", or one line saying none.
std::vector<std::string> report_lines(const ShowFlashMap& m);
std::string report_json(const ShowFlashMap& m);

}  // namespace talvemor::flash
