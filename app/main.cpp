// talvemor: plays the show.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "app/options.hpp"
#include "platform/console.hpp"
#include "platform/dos_files.hpp"
#include "platform/png_dump.hpp"
#include "platform/signals.hpp"
#include "platform/time_of_day.hpp"
#include "show/sequence.hpp"

using namespace talvemor;

namespace {

// The headless host: draws into the emulated adapter only, and lets a
// signal end the run between any two steps of work.
class HeadlessMeter final : public Meter {
 public:
  void charge(Work, std::uint32_t) override { check_interrupt(); }
};

struct DumpFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Writes DIR/NN-name.png at the end of each stage.
class Dumper final : public ShowObserver {
 public:
  Dumper(std::string dir, const Adapter& a) : dir_(std::move(dir)), adapter_(a) {}
  void stage_end(Stage s) override {
    if (dir_.empty()) return;
    std::string path = dir_ + "/" + std::string(stage_name(s)) + ".png";
    std::string err = write_screen_png(path, adapter_);
    if (!err.empty()) throw DumpFailed("cannot write " + path + ": " + err);
  }

 private:
  std::string dir_;
  const Adapter& adapter_;
};

bool make_dirs(const std::string& dir) {
  std::string cur;
  for (std::size_t i = 0; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      if (!cur.empty() && ::mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    if (i < dir.size()) cur += dir[i];
  }
  struct stat st{};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"talvemor: the VGA graphics show, exact to the bit.", "talvemor"};
  cli.set_version_flag("--version", "talvemor 0.1.0");
  std::string frames_text, dump_dir;
  cli.add_option("--frames", frames_text,
                 "Scripted clock: frames for the seven timed phases in show order, "
                 "P,C,T,F,S1,S2,E (presents, credits, TV flicker iterations, floor, "
                 "first swarm, second swarm, final), each at least 1")
      ->type_name("P,C,T,F,S1,S2,E");
  cli.add_option("--dump", dump_dir, "Write DIR/NN-name.png (screen and colour table) after each phase")
      ->type_name("DIR");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return cli.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return cli.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "talvemor: " << e.what() << "\n" << "usage: talvemor [--frames P,C,T,F,S1,S2,E] [--dump DIR]\n"
              << "Run 'talvemor --help' for more.\n";
    return 2;
  }
  Options opt;
  if (!frames_text.empty() || cli.count("--frames")) {
    opt.frames = parse_frames(frames_text);
    if (!opt.frames) {
      std::cerr << "talvemor: --frames wants seven counts of at least 1, as P,C,T,F,S1,S2,E\n"
                << "usage: talvemor [--frames P,C,T,F,S1,S2,E] [--dump DIR]\n";
      return 2;
    }
  }
  opt.dump_dir = dump_dir;
  if (!opt.dump_dir.empty() && !make_dirs(opt.dump_dir)) {
    std::cerr << "talvemor: cannot create the dump folder " << opt.dump_dir << ": " << std::strerror(errno) << "\n";
    return 1;
  }

  install_signal_handlers();
  TerminalState terminal;  // restored at every end
  Adapter adapter;
  HeadlessMeter meter;
  Screen screen(adapter, meter);
  DosFiles files;
  TimeOfDayClock tod;
  std::unique_ptr<ScriptedClock> scripted;
  if (opt.frames) scripted = std::make_unique<ScriptedClock>(*opt.frames);
  ShowClock& clock = scripted ? static_cast<ShowClock&>(*scripted) : tod;
  Dumper dumper(opt.dump_dir, adapter);
  ShowEnv env{screen, clock, files, dumper};
  auto state = std::make_unique<ShowState>();

  int code = 0;
  try {
    run_show(env, *state);
  } catch (const RunError& e) {
    run_time_error_report(e);
    code = 1;
  } catch (const Interrupted& i) {
    code = i.exit_code();
  } catch (const DumpFailed& e) {
    std::cerr << "talvemor: " << e.what() << "\n";
    code = 1;
  }
  adapter.set_text_mode();
  terminal.restore();
  return code;
}
