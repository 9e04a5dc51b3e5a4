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

// A seek to the previous scene this soon after a scene's start goes to the
// one before it, as a player's "previous" does; later, to that start.
constexpr std::uint64_t kSceneGraceNs = 1'000'000'000ull;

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
      wall_anchor_(std::chrono::steady_clock::now()) {
  learned_.stages = 0;
  learned_.complete = false;
}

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
  if (quiet_) start_at(start_);  // its first refresh can be earlier
  if (timeline_) v.timeline(*timeline_);
}

void ShowDriver::set_timeline(const ShowTimeline& t) {
  timeline_ = t;
  for (Slot& s : slots_) s.viewer->timeline(t);
}

void ShowDriver::take_timeline() {
  if (!timeline_ && source_)
    if (const ShowTimeline* planned = source_()) set_timeline(*planned);
}

void ShowDriver::start_at(const StartPoint& p) {
  start_ = p;
  quiet_ = true;
  stepping_ = false;
  wake_ns_ = p.ns;
  if (!p.scene)
    for (const Slot& s : slots_) wake_ns_ = std::min(wake_ns_, p.ns / s.period * s.period);
}

void ShowDriver::wake() {
  quiet_ = false;
  const std::uint64_t now = time_.now_ns();
  std::uint64_t first = now;
  for (Slot& slot : slots_) {
    // From a scene, the next refresh from here; from a moment, the one on
    // the display then.
    slot.index = start_.scene ? (now + slot.period - 1) / slot.period : start_.ns / slot.period;
    slot.next = slot.index * slot.period;
    first = std::min(first, slot.next);
  }
  anchor(first);
  if (start_.scene) return;  // the scene's start tells everyone next
  // The scene on the display (start-up counts as the first, and after the
  // last one ends it is still the last).
  for (Slot& slot : slots_) slot.viewer->stage(stage_);
  if (in_stage_ && next_) next_->stage_begin(stage_);
  if (!slots_.empty()) service();
}

void ShowDriver::rewind() {
  stage_ = Stage::Presents;
  in_stage_ = false;
  begun_ = 0;
  stepping_ = false;
}

void ShowDriver::moved() {
  if (quiet_) {
    if (!start_.scene && time_.now_ns() >= wake_ns_) wake();
  } else if (!slots_.empty()) {
    service();
  }
}

void ShowDriver::anchor(std::uint64_t show_ns) {
  wall_anchor_ = std::chrono::steady_clock::now();
  show_anchor_ = show_ns;
}

void ShowDriver::charge(Work what, std::uint32_t count) {
  // Called for every port access: an emulated machine is charged directly.
  if (machine_)
    machine_->charge(what, count);
  else
    time_.charge(what, count);
  if (skip_late_) {
    if (!slots_.empty() && !quiet_) {
      host_pending_ps_ += time_.cost_ps(what, count);
      if (host_pending_ps_ >= kHostReadEveryPs) {
        host_pending_ps_ = 0;
        service();
      }
    }
  } else {
    moved();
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
      if (paced_ && !fast_ && was_fast_) anchor(at);
      was_fast_ = fast_;
      // A seek on ends this round: the refreshes due next are the target's.
      if (quiet_) return;
    }
  }
}

bool ShowDriver::shows_new() const {
  return adapter_.colour_generation() != step_colours_ || adapter_.pixel_mask() != step_mask_ ||
         !std::equal(step_vram_.begin(), step_vram_.end(), adapter_.vram().begin());
}

void ShowDriver::controls(Slot& s) {
  take_timeline();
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
  // From the picture up now, at the new pace.
  if (take_speed(s, *t)) anchor(shown_ns(s));
  if (t->seek) seek(s, *t);
}

bool ShowDriver::take_speed(Slot& s, Transport& t) {
  if (t.speed == speed_) return false;
  if (!time_.emulated()) {
    s.viewer->notice("speed does not apply to --machine host, which keeps its own clock");
    t.speed = speed_;
    return false;
  }
  t.speed = std::clamp(t.speed, kMinSpeed, kMaxSpeed);
  speed_ = t.speed;
  return true;
}

void ShowDriver::seek(Slot& s, Transport& t) {
  const SeekAsk ask = *t.seek;
  t.seek.reset();
  if (!time_.emulated()) {
    s.viewer->notice("seeking does not apply to --machine host, which keeps its own clock");
    return;
  }
  for (const Slot& other : slots_)
    if (!other.live) {
      s.viewer->notice("no seeking while recording: the recording follows show time");
      return;
    }
  const ShowTimeline& tl = timeline_ ? *timeline_ : learned_;
  // The picture up now.
  const std::uint64_t shown = shown_ns(s);
  // Not knowing the end yet, a seek on past it stops at the end (finish).
  const auto end = tl.complete ? static_cast<std::int64_t>(tl.end_ns) : INT64_MAX;
  StartPoint to;
  switch (ask.kind) {
    case SeekAsk::Kind::By:
      to.ns = static_cast<std::uint64_t>(std::clamp(static_cast<std::int64_t>(shown) + ask.amount, std::int64_t{0}, end));
      break;
    case SeekAsk::Kind::To:
      to.ns = static_cast<std::uint64_t>(std::clamp(ask.amount, std::int64_t{0}, end));
      break;
    case SeekAsk::Kind::Scene: {
      const int here = static_cast<int>(tl.stage_at(shown));
      std::int64_t scene = here + ask.amount;
      if (ask.amount < 0 && shown - tl.stage_ns[static_cast<std::size_t>(here)] >= kSceneGraceNs) ++scene;
      if (scene >= kStageCount) {
        s.viewer->notice(std::string(stage_title(static_cast<Stage>(kStageCount - 1))) + " is the last scene");
        return;
      }
      scene = std::max<std::int64_t>(scene, 0);
      to.scene = static_cast<Stage>(scene);
      if (scene < tl.stages) to.ns = tl.stage_ns[static_cast<std::size_t>(scene)];
      break;
    }
  }
  const std::uint64_t now = time_.now_ns();
  start_at(to);
  // What the target shows is still to come: run on to it unseen. Else the
  // show starts again.
  const bool ahead = to.scene ? static_cast<int>(*to.scene) >= begun_ : wake_ns_ > now;
  if (!ahead) throw SeekBack{to};
}

void ShowDriver::hold(Slot& s, Transport& t) {
  const auto start = std::chrono::steady_clock::now();
  bool new_pace = false;
  while (t.paused && t.steps == 0 && !t.seek) {
    if (!s.viewer->poll()) {
      process_request_stop(0);
      break;
    }
    while (t.shots > 0) {
      --t.shots;
      s.viewer->screenshot(adapter_);
    }
    new_pace = take_speed(s, t) || new_pace;
    take_timeline();  // the plan may finish while paused
    s.viewer->hold(adapter_);
    if (!t.paused || t.steps > 0 || t.seek) break;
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
  if (new_pace)
    anchor(shown_ns(s));
  else
    wall_anchor_ += std::chrono::nanoseconds(paused);
  time_.leave_out(paused);
  if (on_pause_) on_pause_(paused);
}

void ShowDriver::wait_for(std::uint64_t show_ns) {
  auto wall = std::chrono::steady_clock::now();
  const std::uint64_t ahead = show_ns > show_anchor_ ? show_ns - show_anchor_ : 0;
  auto target = wall_anchor_ + std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(ahead) / speed_));
  if (wall >= target) {
    auto lag = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall - target).count());
    if (lag > kMaxLagNs) anchor(show_ns);
    return;
  }
  sleep_ns(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(target - wall).count()));
}

void ShowDriver::sleep_ns(std::uint64_t ns) { process_sleep_ns(ns); }

void ShowDriver::stage_begin(Stage s) {
  stage_ = s;
  in_stage_ = true;
  begun_ = static_cast<int>(s) + 1;
  if (begun_ > learned_.stages) {
    learned_.stage_ns[static_cast<std::size_t>(s)] = time_.now_ns();
    learned_.stages = begun_;
  }
  if (quiet_ && start_.scene == s) wake();
  if (quiet_) return;
  for (Slot& slot : slots_) slot.viewer->stage(s);
  if (next_) next_->stage_begin(s);
}

void ShowDriver::stage_end(Stage s) {
  in_stage_ = false;
  if (quiet_) return;
  if (next_) next_->stage_end(s);
}

void ShowDriver::tick_wait_ended() {
  if (time_.emulated()) {
    time_.advance_to_next_tick();
    moved();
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
    // A seek on past the end, with the end not known: the last picture.
    const std::uint64_t end =
        machine_ ? (machine_->now_ps() + time_.cost_ps(Work::ModeSet, 1)) / 1000 : time_.now_ns();
    if (quiet_ && !start_.scene && start_.ns > end) start_at(StartPoint{std::nullopt, end});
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
    : kind_(kind), frames_(frames) {
  if (kind == MachineKind::Host) {
    time_ = std::make_unique<HostTimeBase>();
  } else {
    auto m = std::make_unique<EmulatedMachine>(kind);
    emulated_ = m.get();
    time_ = std::move(m);
  }
  driver_ = std::make_unique<ShowDriver>(*time_, adapter, next);
  make_clocks();
}

void ShowMachine::make_clocks() {
  metered_.reset();
  counter_.reset();
  if (frames_) {
    ShowDriver* d = driver_.get();
    source_ = std::make_unique<ScriptedClock>(*frames_, [d] { d->tick_wait_ended(); });
  } else if (emulated_) {
    source_ = std::make_unique<EmulatedClock>(*emulated_);
  } else {
    source_ = process_time_of_day(*driver_);
  }
  counter_ = std::make_unique<PhaseCounter>(*source_, *time_, [d = driver_.get()] { return d->playing(); });
  metered_ = std::make_unique<MeteredClock>(*counter_, *driver_);
}

void ShowMachine::restart() {
  if (emulated_) emulated_->restart();
  driver_->rewind();
  make_clocks();
}

ShowMachine::~ShowMachine() = default;

void play_show(ShowMachine& m, Adapter& a, FileServices& files) {
  for (;;) {
    Screen screen(a, m.driver());
    ShowEnv env{screen, m.clock(), files, m.driver()};
    auto state = std::make_unique<ShowState>();
    try {
      run_show(env, *state);
      m.driver().finish();
      return;
    } catch (const SeekBack& back) {
      m.restart();
      a.restart();
      m.driver().start_at(back.to);
    }
  }
}

namespace {

// Notes when each scene begins.
class StageTimes final : public ShowObserver {
 public:
  explicit StageTimes(ShowTimeline& t) : t_(t) {}
  void set_time(const TimeBase& time) { time_ = &time; }
  void stage_begin(Stage s) override {
    t_.stage_ns[static_cast<std::size_t>(s)] = time_->now_ns();
    t_.stages = static_cast<int>(s) + 1;
  }

 private:
  ShowTimeline& t_;
  const TimeBase* time_ = nullptr;
};

struct PlanStopped {};

// Looks every millisecond of show time whether the plan may stop.
class PlanWatch final : public Viewer {
 public:
  PlanWatch(const ShowTimeline& t, const PlanLimits& limits) : t_(t), limits_(limits) {}
  std::uint64_t refresh_period_ns() const override { return 1'000'000; }
  void refresh(const Adapter&, std::uint64_t ns) override {
    if (limits_.stop && limits_.stop()) throw PlanStopped{};
    if (!limits_.until) return;
    if (limits_.until->scene && static_cast<int>(*limits_.until->scene) >= t_.stages) return;
    if (const std::optional<StartPoint> p = locate(*limits_.until, t_); p && ns > p->ns) throw PlanStopped{};
  }

 private:
  const ShowTimeline& t_;
  const PlanLimits& limits_;
};

}  // namespace

std::optional<ShowTimeline> plan_show(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                                      FileServices& files, const PlanLimits& limits) {
  if (kind == MachineKind::Host) return std::nullopt;
  ShowTimeline t;
  t.stages = 0;
  t.complete = false;
  StageTimes times(t);
  Adapter adapter;
  ShowMachine machine(kind, frames, adapter, &times);
  times.set_time(machine.time());
  PlanWatch watch(t, limits);
  if (limits.stop || limits.until) machine.driver().add_viewer(watch, false);
  Screen screen(adapter, machine.driver());
  ShowEnv env{screen, machine.clock(), files, machine.driver()};
  auto state = std::make_unique<ShowState>();
  try {
    run_show(env, *state);
    machine.driver().finish();
  } catch (const RunError&) {
    return std::nullopt;
  } catch (const PlanStopped&) {
    if (limits.stop && limits.stop()) return std::nullopt;
    return t;  // far enough for the moment asked about
  }
  t.end_ns = machine.time().now_ns();
  t.complete = true;
  return t;
}

std::uint64_t planned_show_ns(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                              FileServices& files) {
  const std::optional<ShowTimeline> t = plan_show(kind, frames, files);
  return t ? t->end_ns : 0;
}

}  // namespace talvemor
