#pragma once
// The machine the show runs on: an emulated period PC (a 66 MHz 486 or a
// Pentium) whose time is a count of the work the show has done, or this
// host at its own speed. The show clock and the refreshes of every host are
// taken from the machine's time; nothing here changes what the show
// computes.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "runtime/meter.hpp"
#include "runtime/name_table.hpp"
#include "show/clock.hpp"

namespace talvemor {

enum class MachineKind : std::uint8_t { I486, Pentium, Host };

// What --machine calls them.
inline constexpr auto kMachines = name_table<MachineKind>({
    {"486", MachineKind::I486},
    {"pentium", MachineKind::Pentium},
    {"host", MachineKind::Host},
});
constexpr std::string_view machine_name(MachineKind kind) { return kMachines.name(kind); }

// What one unit of each kind of work costs, in picoseconds of machine time.
using CostTable = std::array<std::uint64_t, static_cast<std::size_t>(Work::Count)>;

// The period 486's costs: the one table the model is calibrated on.
const CostTable& costs_486();
// The table for an emulated machine (the Pentium's is derived from the
// 486's); not for the host.
CostTable costs_for(MachineKind kind);

// The time the show runs in, in nanoseconds since the start of the run.
class TimeBase {
 public:
  virtual ~TimeBase() = default;
  // Work that was just done. An emulated machine advances by its cost; the
  // host's time runs by itself.
  virtual void charge(Work what, std::uint32_t count) = 0;
  virtual std::uint64_t now_ns() const = 0;
  // True when time is counted from the work rather than taken from a clock.
  virtual bool emulated() const = 0;
  // What the work takes on this machine, in picoseconds; the host, which
  // cannot tell, answers the period 486's cost as an estimate.
  virtual std::uint64_t cost_ps(Work what, std::uint32_t count) const = 0;
  // A scripted one-tick wait has ended: emulated time moves on to the first
  // moment of the next tick of the time of day. The host's time runs by
  // itself, so there it does nothing.
  virtual void advance_to_next_tick() = 0;
  // The run was paused for `ns` of wall time: a time that runs by itself
  // leaves it out; a counted one did not move anyway.
  virtual void leave_out(std::uint64_t /*ns*/) {}
};

// A deterministic emulated PC: its time is the sum of the costs of the work
// done, and its time of day starts at 10:00:00.
class EmulatedMachine final : public TimeBase {
 public:
  explicit EmulatedMachine(MachineKind kind);
  explicit EmulatedMachine(const CostTable& costs);

  void charge(Work what, std::uint32_t count) override { ps_ += cost_ps(what, count); }
  std::uint64_t now_ns() const override { return ps_ / 1000; }
  bool emulated() const override { return true; }
  std::uint64_t cost_ps(Work what, std::uint32_t count) const override {
    return costs_[static_cast<std::size_t>(what)] * count;
  }
  void advance_to_next_tick() override;
  // Back to the first moment of the run.
  void restart() { ps_ = 0; }

  std::uint64_t now_ps() const { return ps_; }
  // Ticks of the time-of-day counter since midnight, as the BIOS counts
  // them at this moment.
  std::uint64_t ticks() const;
  // Hundredths since midnight that the time-of-day service reports now.
  std::uint32_t hundredths() const { return hundredths_from_ticks(ticks()); }

  static constexpr std::uint64_t kStartSeconds = 10 * 3600;  // 10:00:00

 private:
  CostTable costs_;
  std::uint64_t ps_ = 0;
};

// The show clock of an emulated machine: readings of its time of day. The
// reading's own cost is charged by the MeteredClock around it.
class EmulatedClock final : public ShowClock {
 public:
  explicit EmulatedClock(const EmulatedMachine& m) : machine_(m) {}
  Real read() override { return reading_from_hundredths(machine_.hundredths()); }

 private:
  const EmulatedMachine& machine_;
};

// Charges every reading to the meter (so a reading costs time and lets the
// hosts refresh), then asks the clock that answers it.
class MeteredClock final : public ShowClock {
 public:
  MeteredClock(ShowClock& inner, Meter& meter) : inner_(inner), meter_(meter) {}
  Real read() override {
    meter_.charge(Work::ClockRead, 1);
    return inner_.read();
  }
  void begin_timed_phase(Phase p) override { inner_.begin_timed_phase(p); }
  void begin_tick_wait() override { inner_.begin_tick_wait(); }

 private:
  ShowClock& inner_;
  Meter& meter_;
};

// This machine at its own speed: show time is the monotonic clock since the
// run began.
class HostTimeBase final : public TimeBase {
 public:
  HostTimeBase() : start_(std::chrono::steady_clock::now()) {}
  void charge(Work, std::uint32_t) override {}
  std::uint64_t now_ns() const override {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
  }
  bool emulated() const override { return false; }
  std::uint64_t cost_ps(Work what, std::uint32_t count) const override {
    return costs_486()[static_cast<std::size_t>(what)] * count;
  }
  void advance_to_next_tick() override {}
  void leave_out(std::uint64_t ns) override { start_ += std::chrono::nanoseconds(ns); }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace talvemor
