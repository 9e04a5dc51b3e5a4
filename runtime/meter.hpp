#pragma once
// The show reports the work it does to a meter. An emulated period machine
// turns the work into emulated time; hosts use the same calls to refresh
// what they show. The meter never changes what the show computes.
#include <cstdint>

namespace talvemor {

enum class Work : std::uint8_t {
  ModeSet,         // one switch to the 320 x 200 x 256 mode
  ClearPixel,      // per pixel of a clear of the screen
  FillPixel,       // per pixel painted by a flood fill
  FillRun,         // per run a flood fill queues
  CaptureByte,     // per byte captured from screen memory
  PlaceByte,       // per byte placed into screen memory
  Capture,         // per capture call
  Place,           // per placement call
  Present,         // per present of the canvas (a 64,000-byte copy)
  PortAccess,      // per colour-register port access (3C6h..3C9h)
  ClockRead,       // per reading of the show clock
  RandomDraw,      // per random value
  BlurPixel,       // per interior pixel of a blur pass
  FloorPixel,      // per pixel of a floor frame
  TvSmoothPixel,   // per pixel smoothed by a TV pass
  Particle,        // per particle moved or turned
  ArrayCreate,     // per array created or re-created
  PictureLoad,     // per picture file opened, read and closed
  PictureByte,     // per data byte of a picture file
  Count
};

class Meter {
 public:
  virtual ~Meter() = default;
  virtual void charge(Work what, std::uint32_t count) = 0;
};

// A meter that counts nothing: for tests and tools.
class NullMeter final : public Meter {
 public:
  void charge(Work, std::uint32_t) override {}
};

NullMeter& null_meter();

}  // namespace talvemor
