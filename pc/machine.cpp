#include "pc/machine.hpp"

namespace talvemor {

namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t kPsPerSecond = 1'000'000'000'000ull;
constexpr std::uint64_t us(double micro) { return static_cast<std::uint64_t>(micro * 1'000'000.0 + 0.5); }

// The period 486: a 66 MHz DX2 (33 MHz bus) with its x87, a fast ISA video
// card and an IDE disk, running the show's compiled BASIC. Each figure is
// what one unit of the work cost there, in microseconds, everything the
// run-time library does around it included. The figures were set so that
// the show plays as such a PC played it: about 25 frames of the pictures,
// 20 of each swarm, 30 of the floor, 10,000 flicker iterations, 65 TV
// passes in about 2 s, the whole show in about 78 s.
CostTable make_costs_486() {
  CostTable t{};
  auto set = [&](Work w, double micro) { t[static_cast<std::size_t>(w)] = us(micro); };
  // BIOS mode switch: reprograms the CRTC, clears all 256 KB of video
  // memory through the bus and loads the 256 colour registers.
  set(Work::ModeSet, 40'000);
  // Clear: one byte written to video memory, ISA at about 5 MB/s.
  set(Work::ClearPixel, 0.19);
  // Flood fill: the run-time's fill scans and writes one pixel...
  set(Work::FillPixel, 0.5);
  // ...and keeps a list of the runs it still has to visit.
  set(Work::FillRun, 15);
  // Capture: one byte read back from video memory (reads over ISA are
  // slower than writes)...
  set(Work::CaptureByte, 0.25);
  // ...and the call itself: argument checks, the block's header.
  set(Work::Capture, 40);
  // Placement: one byte written to video memory with the copy action...
  set(Work::PlaceByte, 0.2);
  // ...and the call, including the conversion of its real coordinates.
  set(Work::Place, 40);
  // Present: 64,000 bytes copied from the canvas to video memory at about
  // 5 MB/s, plus the placement call.
  set(Work::Present, 13'000);
  // One IN or OUT at the colour registers on the ISA bus, with the BASIC
  // loop around it (index, the three components and their arithmetic are
  // all charged here): a whole table rewrite of 1,024 accesses is about
  // 1 ms.
  set(Work::PortAccess, 0.95);
  // DOS time of day (INT 21h function 2Ch) and its conversion to a real.
  set(Work::ClockRead, 25);
  // The 24-bit generator in x87 arithmetic.
  set(Work::RandomDraw, 12);
  // Blur pass: four neighbour reads through the clamping procedure, the sum
  // divided as a real, rounded to an integer, capped, written back.
  set(Work::BlurPixel, 6.3);
  // Floor: a real division and rounding per pixel, the shade and the write.
  set(Work::FloorPixel, 5.0);
  // TV smoothing: five byte reads, a weighted sum and an integer division
  // straight on video memory.
  set(Work::TvSmoothPixel, 0.6);
  // Particle: sine and cosine (about 250 clocks each), the moves and the
  // outside test in reals, four conversions to integer and the plot with
  // its clamping, each through the run-time library.
  set(Work::Particle, 210);
  // Array (re-)creation: far-heap allocation and zeroing up to 64 KB.
  set(Work::ArrayCreate, 2'000);
  // Picture file: DOS open, the header read and the close (a seek each).
  set(Work::PictureLoad, 25'000);
  // Picture data: about 1 MB/s from the disk into memory.
  set(Work::PictureByte, 1.0);
  return t;
}

// The Pentium runs the same program about four times as fast: its x87 and
// its PCI video both are.
constexpr std::uint64_t kPentiumSpeedup = 4;

}  // namespace

const CostTable& costs_486() {
  static const CostTable t = make_costs_486();
  return t;
}

CostTable costs_for(MachineKind kind) {
  CostTable t = costs_486();
  if (kind == MachineKind::Pentium)
    for (auto& c : t) c /= kPentiumSpeedup;
  return t;
}

EmulatedMachine::EmulatedMachine(MachineKind kind) : costs_(costs_for(kind)) {}
EmulatedMachine::EmulatedMachine(const CostTable& costs) : costs_(costs) {}

std::uint64_t EmulatedMachine::ticks() const {
  // The BIOS counter runs at 1,193,180 / 65,536 ticks a second.
  u128 ps = static_cast<u128>(kStartSeconds) * kPsPerSecond + ps_;
  return static_cast<std::uint64_t>(ps * kTickDen / (static_cast<u128>(kTickNum) * kPsPerSecond));
}

void EmulatedMachine::advance_to_next_tick() {
  u128 next = static_cast<u128>(ticks()) + 1;
  u128 den = kTickDen;
  // The first picosecond at which the counter reads `next`.
  u128 at = (next * kTickNum * kPsPerSecond + den - 1) / den;
  u128 start = static_cast<u128>(kStartSeconds) * kPsPerSecond;
  ps_ = static_cast<std::uint64_t>(at - start);
}

}  // namespace talvemor
