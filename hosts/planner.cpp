#include "hosts/planner.hpp"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "pc/dos_files.hpp"

namespace talvemor {

BackgroundPlan::BackgroundPlan(MachineKind kind, std::optional<ScriptedClock::Counts> frames, std::string data_root) {
  // Signals stay with the thread that plays the show: the one whose sleeps
  // they must cut short.
#ifndef _WIN32
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
#endif
  thread_ = std::thread([this, kind, frames, root = std::move(data_root)] {
    DosFiles files(root);
    PlanLimits limits;
    limits.stop = [this] { return stop_.load(std::memory_order_relaxed); };
    try {
      result_ = plan_show(kind, frames, files, limits);
    } catch (...) {
      // A stop asked for by a signal ends the plan too; the show hears of
      // it on its own thread.
      result_.reset();
    }
    done_.store(true, std::memory_order_release);
  });
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
}

BackgroundPlan::~BackgroundPlan() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

}  // namespace talvemor
