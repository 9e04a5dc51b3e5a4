#pragma once
// The show's timeline planned on a thread of its own, so a watched run
// starts at once and its seeks learn where the scenes start and the show
// ends as soon as the plan is done (a fraction of a second; a run made
// endless by --frames never is, and is stopped with the planner).
#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include "hosts/driver.hpp"

namespace talvemor {

class BackgroundPlan {
 public:
  // Plans the run of `kind` with `frames`, reading the pictures in the
  // folder `data_root` stands for.
  BackgroundPlan(MachineKind kind, std::optional<ScriptedClock::Counts> frames, std::string data_root);
  ~BackgroundPlan();  // stops the plan and waits for its thread
  BackgroundPlan(const BackgroundPlan&) = delete;
  BackgroundPlan& operator=(const BackgroundPlan&) = delete;

  // The whole timeline once planned; null before, and after a run-time
  // error (the run itself says what it is).
  const ShowTimeline* ready() const { return done_.load(std::memory_order_acquire) && result_ ? &*result_ : nullptr; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::optional<ShowTimeline> result_;
  std::thread thread_;
};

}  // namespace talvemor
