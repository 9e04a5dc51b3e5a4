/*
 * Eases a 256-entry palette in linear light while the time lies in a stretch and copies it
 * unchanged otherwise. The viewer turns show times into times since its first refresh, has the
 * damper rebuild its own adapter from them, and hands that on to the inner viewer. The eased light
 * and the last time carry over from call to call, so each picture depends on those before it.
 */
#include "hosts/flash/damper.hpp"

#include <cmath>

namespace talvemor::flash {

namespace {

constexpr double kEaseSeconds = 0.15;

float to_light(std::uint8_t six) {
  const double c = six / 63.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

std::uint8_t to_six(float light) {
  const double l = std::clamp(static_cast<double>(light), 0.0, 1.0);
  const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(c * 63));
}

}  // namespace

FlashDamper::FlashDamper(std::vector<Stretch> stretches) : stretches_(std::move(stretches)) { out_.set_mode(); }

const Adapter& FlashDamper::damp(const Adapter& exact, std::int64_t t_ns, bool on) {
  // Outside graphics mode the caller's adapter goes back untouched, and the easing starts afresh
  // afterwards.
  if (!exact.in_graphics_mode()) {
    active_ = false;
    return exact;
  }
  const double t = static_cast<double>(t_ns) / 1e9;
  bool inside = false;
  // The microsecond of slack keeps a frame on a stretch's edge inside despite rounding.
  for (const Stretch& s : stretches_) inside = inside || (t >= s.from_s - 1e-6 && t <= s.to_s + 1e-6);
  inside = inside && on;
  // The picture is always this copy, its colours written anew each time, so
  // a viewer that looks for changed colours always finds them.
  out_.vram() = exact.vram();
  out_.out(port::kPixelMask, exact.pixel_mask());
  const ColourTable& shown = exact.colours();
  // Entering a stretch starts from the colours shown now, so there is no jump.
  if (inside && !active_) {
    for (int i = 0; i < 256; ++i) light_[i] = {to_light(shown[i].r), to_light(shown[i].g), to_light(shown[i].b)};
  } else if (inside) {
    const double dt = static_cast<double>(t_ns - last_ns_) / 1e9;
    // The step depends on elapsed time, not on the refresh rate: 0.15 s closes about 63 % of the
    // gap, in one step or several. Time standing still or going back changes nothing.
    const auto ease = static_cast<float>(dt > 0 ? 1 - std::exp(-dt / kEaseSeconds) : 0);
    for (int i = 0; i < 256; ++i) {
      const float target[3] = {to_light(shown[i].r), to_light(shown[i].g), to_light(shown[i].b)};
      for (int c = 0; c < 3; ++c) light_[i][c] += ease * (target[c] - light_[i][c]);
    }
  }
  active_ = inside;
  last_ns_ = t_ns;
  out_.out(port::kWriteIndex, 0);
  for (int i = 0; i < 256; ++i) {
    if (inside) {
      for (int c = 0; c < 3; ++c) out_.out(port::kData, to_six(light_[i][c]));
    } else {
      out_.out(port::kData, shown[i].r);
      out_.out(port::kData, shown[i].g);
      out_.out(port::kData, shown[i].b);
    }
  }
  return out_;
}

DampedViewer::DampedViewer(std::unique_ptr<Viewer> inner, std::vector<Stretch> stretches, bool* on)
    : inner_(std::move(inner)), damper_(std::move(stretches)), on_(on) {
  if (Transport* t = inner_->transport()) t->flash_damping = true;  // g and the titles know
}

void DampedViewer::refresh(const Adapter& a, std::uint64_t show_ns) {
  if (!started_) {
    started_ = true;
    first_ns_ = show_ns;
  }
  // An unsigned difference would wrap for a time before the first refresh; -1000 s lies before any
  // stretch starting at zero or later.
  const std::int64_t t = show_ns >= first_ns_ ? static_cast<std::int64_t>(show_ns - first_ns_) : -1'000'000'000'000;
  last_ = &damper_.damp(a, t, on_ ? *on_ : true);
  inner_->refresh(*last_, show_ns);
}

}  // namespace talvemor::flash
