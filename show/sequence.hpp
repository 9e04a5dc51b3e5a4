#pragma once
// The show sequence: start-up, the fixed run of phases, the end.
#include <string_view>

#include "display/screen.hpp"
#include "runtime/files.hpp"
#include "show/clock.hpp"
#include "show/stage.hpp"
#include "show/state.hpp"

namespace talvemor {

class ShowObserver {
 public:
  virtual ~ShowObserver() = default;
  virtual void stage_begin(Stage) {}
  virtual void stage_end(Stage) {}
};

struct ShowEnv {
  Screen& screen;
  ShowClock& clock;
  FileServices& files;
  ShowObserver& observer;
};

// Runs the whole show, start-up to the last frame of the final picture.
// The caller then ends the program (display restored, exit code 0). Any
// run-time error comes out as RunError.
void run_show(ShowEnv& env, ShowState& st);

// The pieces of start-up and the picture phases, for tests.
void startup(ShowEnv& env, ShowState& st);
void load_into_canvas(ShowEnv& env, ShowState& st, std::string_view name);

}  // namespace talvemor
