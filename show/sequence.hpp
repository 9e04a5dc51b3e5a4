#pragma once
// The show sequence: start-up, the fixed run of phases, the end.
#include <cstdint>
#include <string_view>

#include "display/screen.hpp"
#include "runtime/files.hpp"
#include "show/clock.hpp"
#include "show/state.hpp"

namespace talvemor {

// The eight stretches of the show after which the screen is worth keeping.
enum class Stage : std::uint8_t { Presents, Title, Credits, Tv, Floor, Swarm1, Swarm2, Final };
inline constexpr int kStageCount = 8;
std::string_view stage_name(Stage s);  // "01-presents", "02-title", ...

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
