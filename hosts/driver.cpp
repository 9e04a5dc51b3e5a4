#include "hosts/driver.hpp"

#include <algorithm>

#include "hosts/process.hpp"

namespace talvemor {

namespace {

// On the host, reading the monotonic clock at every charge would cost more
// than most charges' work (a port access is a few nanoseconds), so the
// clock is read once about a millisecond of period-machine work has been
// charged. That is a few microseconds here.
constexpr std::uint64_t kHostReadEveryPs = 1'000'000'000ull;

// Far behind wall time (the process was stopped, or the host could not keep
// up), an emulated machine starts again from now rather than racing to
// catch up.
constexpr std::uint64_t kMaxLagNs = 250'000'000ull;

// How often a paused show looks at the keys and the window.
constexpr std::uint64_t kHoldPollNs = 10'000'000ull;

std::int64_t wall_ns_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t).count();
}

// One tick of the time of day, in nanoseconds (65,536 / 1,193,180 s).
constexpr std::uint64_t kTickNs = kTickNum * 1'000'000'000ull / kTickDen;

}  // namespace

ShowDriver::ShowDriver(TimeBase& time, const Adapter& adapter, ShowObserver* next)
    : time_(time),
      machine_(dynamic_cast<EmulatedMachine*>(&time)),
      adapter_(adapter),
      next_(next),
      skip_late_(!time.emulated()),
      wall_start_(std::chrono::steady_clock::now()) {}

void ShowDriver::add_viewer(Viewer& v, bool live) {
  std::uint64_t period = v.refresh_period_ns();
  if (period == 0) period = 1;
  Slot s{&v, live, period};
  // The first refresh due is the next multiple from now.
  std::uint64_t now = time_.now_ns();
  s.index = (now + period - 1) / period;
  s.next = s.index * period;
  slots_.push_back(s);
  if (live && time_.emulated()) paced_ = true;
}

void ShowDriver::charge(Work what, std::uint32_t count) {
  // Called for every port access: an emulated machine is charged directly.
  if (machine_)
    machine_->charge(what, count);
  else
    time_.charge(what, count);
  if (!slots_.empty() && !quiet_) {
    if (skip_late_) {
      host_pending_ps_ += time_.cost_ps(what, count);
      if (host_pending_ps_ >= kHostReadEveryPs) {
        host_pending_ps_ = 0;
        service();
      }
    } else {
      service();
    }
  }
  process_check_stop();
}

void ShowDriver::service() { hand_out(time_.now_ns()); }

void ShowDriver::hand_out(std::uint64_t now) {
  if (skip_late_) {
    for (Slot& s : slots_) {
      if (s.next > now) continue;
      // Only the latest refresh due; the ones before it are skipped.
      s.index = now / s.period;
      if (s.live && !s.viewer->poll()) process_request_stop(0);
      s.viewer->refresh(adapter_, s.index * s.period);
      ++refreshes_;
      ++s.index;
      s.next = s.index * s.period;
      if (s.live) controls(s);
    }
    return;
  }
  for (;;) {
    Slot* due = nullptr;
    for (Slot& s : slots_)
      if (s.next <= now && (!due || s.next < due->next)) due = &s;
    if (!due) return;
    if (paced_ && !fast_) wait_for(due->next);
    if (due->live && !due->viewer->poll()) process_request_stop(0);
    const std::uint64_t at = due->next;
    due->viewer->refresh(adapter_, at);
    ++refreshes_;
    ++due->index;
    due->next = due->index * due->period;
    if (due->live) {
      controls(*due);
      // Back from fast-forward: the wall is held to show time from here on.
      if (paced_ && !fast_ && was_fast_) wall_start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(at);
      was_fast_ = fast_;
    }
  }
}

bool ShowDriver::shows_new() const {
  return adapter_.colour_generation() != step_colours_ || adapter_.pixel_mask() != step_mask_ ||
         !std::equal(step_vram_.begin(), step_vram_.end(), adapter_.vram().begin());
}

void ShowDriver::controls(Slot& s) {
  Transport* t = s.viewer->transport();
  if (!t) return;
  while (t->shots > 0) {
    --t->shots;
    s.viewer->screenshot(adapter_);
  }
  if (stepping_ && !t->paused && shows_new()) t->paused = true;  // the step is done: its frame is up
  if (t->paused) {
    stepping_ = false;
    hold(s, *t);
  }
  if (!t->paused && !stepping_) t->steps = 0;
  // The host runs at full speed anyway: the request is let go, so the
  // viewer does not say it fast-forwards.
  if (!time_.emulated()) t->fast = false;
  fast_ = t->fast;
}

void ShowDriver::hold(Slot& s, Transport& t) {
  const auto start = std::chrono::steady_clock::now();
  while (t.paused && t.steps == 0) {
    if (!s.viewer->poll()) {
      process_request_stop(0);
      break;
    }
    while (t.shots > 0) {
      --t.shots;
      s.viewer->screenshot(adapter_);
    }
    s.viewer->hold(adapter_);
    if (!t.paused || t.steps > 0) break;
    sleep_ns(kHoldPollNs);
  }
  if (t.paused && t.steps > 0) {
    // One step: run on until a refresh shows something new, then pause.
    --t.steps;
    t.paused = false;
    stepping_ = true;
    step_vram_.assign(adapter_.vram().begin(), adapter_.vram().end());
    step_colours_ = adapter_.colour_generation();
    step_mask_ = adapter_.pixel_mask();
  }
  const auto paused = static_cast<std::uint64_t>(std::max<std::int64_t>(0, wall_ns_since(start)));
  // The wall time of the pause is not show time.
  wall_start_ += std::chrono::nanoseconds(paused);
  time_.leave_out(paused);
  if (on_pause_) on_pause_(paused);
}

void ShowDriver::wait_for(std::uint64_t show_ns) {
  auto wall = std::chrono::steady_clock::now();
  auto target = wall_start_ + std::chrono::nanoseconds(show_ns);
  if (wall >= target) {
    auto lag = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - target).count());
    if (lag > kMaxLagNs) wall_start_ = wall - std::chrono::nanoseconds(show_ns);
    return;
  }
  sleep_ns(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(target - wall).count()));
}

void ShowDriver::sleep_ns(std::uint64_t ns) { process_sleep_ns(ns); }

void ShowDriver::stage_begin(Stage s) {
  if (quiet_ && s == start_stage_) {
    quiet_ = false;
    // Each viewer starts at its first refresh from here, the wall from now.
    const std::uint64_t now = time_.now_ns();
    for (Slot& slot : slots_) {
      slot.index = (now + slot.period - 1) / slot.period;
      slot.next = slot.index * slot.period;
    }
    wall_start_ = std::chrono::steady_clock::now() - std::chrono::nanoseconds(now);
  }
  if (quiet_) return;
  for (Slot& slot : slots_) slot.viewer->stage(s);
  if (next_) next_->stage_begin(s);
}

void ShowDriver::stage_end(Stage s) {
  if (quiet_) return;
  if (next_) next_->stage_end(s);
}

void ShowDriver::tick_wait_ended() {
  if (time_.emulated()) {
    time_.advance_to_next_tick();
    if (!slots_.empty() && !quiet_) service();
  } else {
    bool live = false;
    for (const Slot& s : slots_) live = live || s.live;
    if (live) {
      std::uint64_t now = time_.now_ns();
      sleep_ns(kTickNs - now % kTickNs);
      service();
    }
  }
  process_check_stop();
}

void ShowDriver::finish() {
  if (time_.emulated()) {
    charge(Work::ModeSet, 1);
    return;
  }
  std::uint64_t now = time_.now_ns();
  for (Slot& s : slots_) {
    s.viewer->refresh(adapter_, now);
    ++refreshes_;
  }
}

ShowMachine::ShowMachine(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                         const Adapter& adapter, ShowObserver* next)
    : kind_(kind) {
  EmulatedMachine* emulated = nullptr;
  if (kind == MachineKind::Host) {
    time_ = std::make_unique<HostTimeBase>();
  } else {
    auto m = std::make_unique<EmulatedMachine>(kind);
    emulated = m.get();
    time_ = std::move(m);
  }
  driver_ = std::make_unique<ShowDriver>(*time_, adapter, next);
  if (frames) {
    ShowDriver* d = driver_.get();
    source_ = std::make_unique<ScriptedClock>(*frames, [d] { d->tick_wait_ended(); });
  } else if (emulated) {
    source_ = std::make_unique<EmulatedClock>(*emulated);
  } else {
    source_ = process_time_of_day(*driver_);
  }
  counter_ = std::make_unique<PhaseCounter>(*source_, *time_, [d = driver_.get()] { return d->playing(); });
  metered_ = std::make_unique<MeteredClock>(*counter_, *driver_);
}

ShowMachine::~ShowMachine() = default;

std::uint64_t planned_show_ns(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                              FileServices& files) {
  if (kind == MachineKind::Host) return 0;
  Adapter adapter;
  ShowMachine machine(kind, frames, adapter);
  Screen screen(adapter, machine.driver());
  ShowEnv env{screen, machine.clock(), files, machine.driver()};
  auto state = std::make_unique<ShowState>();
  try {
    run_show(env, *state);
  } catch (const RunError&) {
    return 0;
  }
  machine.driver().finish();
  return machine.time().now_ns();
}

}  // namespace talvemor
