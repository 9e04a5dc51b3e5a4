#pragma once
// Reduced flashing, on the viewer's side only: where the show's flash map
// finds it over the limit, the colours a viewer is handed follow the
// show's slowly (each colour's linear light eased towards the show's with
// a time constant of 0.15 s), so a flicker is damped while a second's mean
// stays the show's; everywhere else the viewer gets the show's own picture.
// The show, its dumps and screenshots never see it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "hosts/flash/show_map.hpp"
#include "hosts/viewer.hpp"

namespace talvemor::flash {

class FlashDamper {
 public:
  explicit FlashDamper(std::vector<Stretch> stretches);
  // What to show at `t_ns` after the first refresh: the picture of `exact`,
  // its colours eased inside the stretches. The same calls give the same
  // pictures.
  const Adapter& damp(const Adapter& exact, std::int64_t t_ns, bool on = true);
  bool damping() const { return active_; }

 private:
  std::vector<Stretch> stretches_;
  Adapter out_;
  bool active_ = false;
  std::int64_t last_ns_ = 0;
  std::array<std::array<float, 3>, 256> light_{};  // eased linear light
};

// A viewer in front of another: the refreshes it passes on are damped
// (while `on` says so; the watcher's g toggles it), the rest goes through
// as it is (screenshots are of the show's own picture).
class DampedViewer final : public Viewer {
 public:
  DampedViewer(std::unique_ptr<Viewer> inner, std::vector<Stretch> stretches, bool* on = nullptr);
  std::uint64_t refresh_period_ns() const override { return inner_->refresh_period_ns(); }
  void refresh(const Adapter& a, std::uint64_t show_ns) override;
  bool poll() override { return inner_->poll(); }
  Transport* transport() override { return inner_->transport(); }
  void hold(const Adapter& a) override { inner_->hold(last_ ? *last_ : a); }
  void screenshot(const Adapter& a) override { inner_->screenshot(a); }
  const PacingFigures* pacing() const override { return inner_->pacing(); }
  void stage(Stage s) override { inner_->stage(s); }
  void report(const std::string& line) override { inner_->report(line); }
  void close(bool completed) override { inner_->close(completed); }
  void notice(const std::string& text) override { inner_->notice(text); }
  void timeline(const ShowTimeline& t) override { inner_->timeline(t); }
  Viewer& inner() { return *inner_; }

 private:
  std::unique_ptr<Viewer> inner_;
  FlashDamper damper_;
  bool* on_;
  bool started_ = false;
  std::uint64_t first_ns_ = 0;
  const Adapter* last_ = nullptr;
};

}  // namespace talvemor::flash
