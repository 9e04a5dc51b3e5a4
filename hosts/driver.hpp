#pragma once
// The meter the show is given. Every charge of work moves the machine's
// time on, lets a signal or a viewer's request end the run, and hands each
// viewer the refreshes that fall due: at whole multiples of its refresh
// period of show time, each showing the adapter as it is after the work
// charged so far. With a live viewer (window, terminal) an emulated
// machine's time is held to wall time; with the host machine, refreshes
// that fall behind are skipped so watching costs the show little time.
//
// A live viewer's keys (its Transport) are carried out here, after each of
// its refreshes: a pause holds the show between two refreshes (the host
// machine's clocks leave the paused time out), a step runs it to the next
// refresh that shows something new, fast-forward stops holding an emulated
// machine to the wall. None of it moves show time, so a recorder handed
// refreshes alongside records the same frames as without a live viewer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pc/machine.hpp"
#include "hosts/stats.hpp"
#include "hosts/timeline.hpp"
#include "hosts/viewer.hpp"
#include "runtime/files.hpp"
#include "show/scripted_clock.hpp"
#include "show/sequence.hpp"

namespace talvemor {

class ShowDriver final : public Meter, public ShowObserver {
 public:
  // `next` (may be null) hears of every stage after the viewers.
  ShowDriver(TimeBase& time, const Adapter& adapter, ShowObserver* next = nullptr);

  // `live` viewers are watched as the show runs: they pace an emulated
  // machine to wall time and are polled at each of their refreshes.
  void add_viewer(Viewer& v, bool live);
  bool paced() const { return paced_; }

  void charge(Work what, std::uint32_t count) override;
  void stage_begin(Stage s) override;
  void stage_end(Stage s) override;

  // A scripted one-tick wait has moved on: an emulated machine moves on to
  // its next tick too, so the fades take their time; on the host a live
  // viewer waits one tick of wall time.
  void tick_wait_ended();

  // The show has ended normally: the last frame stays on the display while
  // the mode is switched back, so viewers get the refreshes of that time
  // (on the host, one last refresh now).
  void finish();

  // Plays everything before the start point at once, shown to no viewer,
  // paced to nothing and heard by no observer after the viewers, then goes
  // on as usual: each refresh from there is the one a whole run hands out
  // at that moment. From a scene, the first refresh at or after its start;
  // from a moment, the last one at or before it (the picture on the display
  // then), each viewer by its own period. The viewers hear of the scene
  // they come into, and so does the next observer.
  void start_at(const StartPoint& p);
  // The show starts again from its beginning (ShowMachine::restart).
  void rewind();

  // A watched emulated machine seeks as the keys ask: on by running unseen
  // to the moment, back by a SeekBack that the run (play_show) starts again
  // from. With a recorder watching too, or on the host, the keys are told
  // seeking does not apply. Where scenes start and the show ends comes
  // from its timeline once it is known: given here, or by `source` (asked
  // at each watched refresh until it answers), and is handed to the
  // viewers; until then, from the scenes this run has reached.
  void set_timeline(const ShowTimeline& t);
  void set_timeline_source(std::function<const ShowTimeline*()> source) { source_ = std::move(source); }
  const std::optional<ShowTimeline>& timeline() const { return timeline_; }

  // Called with the wall time of each pause that ended, for the clocks of
  // the host machine.
  void on_pause(std::function<void(std::uint64_t)> f) { on_pause_ = std::move(f); }

  std::uint64_t show_ns() const { return time_.now_ns(); }
  // False while the stages before start_at()'s run unseen.
  bool playing() const { return !quiet_; }
  // Refreshes handed out so far, to all viewers together.
  std::uint64_t refreshes() const { return refreshes_; }

 private:
  struct Slot {
    Viewer* viewer;
    bool live;
    std::uint64_t period;
    std::uint64_t index = 0;  // of the next refresh
    std::uint64_t next = 0;   // its show time
  };
  void service();
  void moved();
  void wake();
  void seek(Slot& s, Transport& t);
  bool take_speed(Slot& s, Transport& t);
  void take_timeline();
  // The show time of the refresh a slot shows now.
  static std::uint64_t shown_ns(const Slot& s) { return s.index > 0 ? (s.index - 1) * s.period : 0; }
  void anchor(std::uint64_t show_ns);
  void hand_out(std::uint64_t now);
  void controls(Slot& s);
  void hold(Slot& s, Transport& t);
  bool shows_new() const;
  void wait_for(std::uint64_t show_ns);
  void sleep_ns(std::uint64_t ns);

  TimeBase& time_;
  EmulatedMachine* machine_;  // time_ when it is an emulated machine, else null
  const Adapter& adapter_;
  ShowObserver* next_;
  std::vector<Slot> slots_;
  bool paced_ = false;
  bool skip_late_;
  std::uint64_t host_pending_ps_ = 0;  // estimated work since the host clock was last read
  std::uint64_t refreshes_ = 0;
  std::function<void(std::uint64_t)> on_pause_;
  bool quiet_ = false;  // before the point the run starts at
  StartPoint start_;
  std::uint64_t wake_ns_ = 0;     // a start at a moment: seen from this show time on
  Stage stage_ = Stage::Presents;  // the one playing now, seen or not
  bool in_stage_ = false;
  int begun_ = 0;  // scenes begun so far
  std::optional<ShowTimeline> timeline_;
  std::function<const ShowTimeline*()> source_;
  ShowTimeline learned_;  // the scene starts reached so far
  // Wall pacing: show time `show_anchor_` is due at wall time
  // `wall_anchor_`, later show times `speed_` times as fast.
  std::chrono::steady_clock::time_point wall_anchor_;
  std::uint64_t show_anchor_ = 0;
  double speed_ = 1.0;
  bool fast_ = false;      // fast-forward: no waiting for the wall
  bool was_fast_ = false;
  bool stepping_ = false;  // running to the next new picture, then pausing
  std::vector<std::uint8_t> step_vram_;  // what was shown when the step began
  std::uint64_t step_colours_ = 0;
  std::uint8_t step_mask_ = 0;
};

// Thrown out of the show by a seek back: the run starts again, from the
// start, unseen up to `to`.
struct SeekBack {
  StartPoint to;
};

// One machine set up for a run: its time base, the show clock (readings
// metered; from --frames when given, else from the machine) and the driver.
class ShowMachine {
 public:
  ShowMachine(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames, const Adapter& adapter,
              ShowObserver* next = nullptr);
  ~ShowMachine();
  ShowMachine(const ShowMachine&) = delete;
  ShowMachine& operator=(const ShowMachine&) = delete;

  ShowDriver& driver() { return *driver_; }
  ShowClock& clock() { return *metered_; }
  TimeBase& time() { return *time_; }
  MachineKind kind() const { return kind_; }
  // Back to the start of the show, for a run again after a seek back: the
  // machine's time at 0, the clocks and counts new; the driver and its
  // viewers stay.
  void restart();
  // The timed phases run so far.
  const std::vector<PhaseFigures>& phases() const { return counter_->phases(); }

 private:
  void make_clocks();

  MachineKind kind_;
  std::optional<ScriptedClock::Counts> frames_;
  std::unique_ptr<TimeBase> time_;
  EmulatedMachine* emulated_ = nullptr;
  std::unique_ptr<ShowDriver> driver_;
  std::unique_ptr<ShowClock> source_;
  std::unique_ptr<PhaseCounter> counter_;
  std::unique_ptr<MeteredClock> metered_;
};

// Plays the show on `m` over `a` to its end, from where its driver was
// started at, again from the start unseen for each seek back. Run-time
// errors and interruptions come out as they do of run_show.
void play_show(ShowMachine& m, Adapter& a, FileServices& files);

// How far a plan goes: to the show's end, unless `stop` says to give up
// (nothing is planned then) or once show time passes `until` (the timeline
// up to there, not complete).
struct PlanLimits {
  std::function<bool()> stop;
  std::optional<Moment> until;
};

// The timeline of a run with these options on an emulated machine, found
// by playing it once with nothing shown (fast: no pacing). Nothing for the
// host, or when the run stops with a run-time error.
std::optional<ShowTimeline> plan_show(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                                      FileServices& files, const PlanLimits& limits = {});
// How much show time that run takes; 0 when there is no timeline.
std::uint64_t planned_show_ns(MachineKind kind, const std::optional<ScriptedClock::Counts>& frames,
                              FileServices& files);

}  // namespace talvemor
