// talvemor: plays the show.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <vector>

#include "app/plugin_loader.hpp"
#include "app/options.hpp"
#include "hosts/crt_look.hpp"
#include "hosts/driver.hpp"
#include "hosts/flash/damper.hpp"
#include "hosts/flash/show_map.hpp"
#include "hosts/flash/warning.hpp"
#include "hosts/library_lines.hpp"
#include "hosts/planner.hpp"
#include "hosts/png_dump.hpp"
#include "hosts/temp_file.hpp"
#ifdef TALVEMOR_HAVE_TERMINAL
#include "hosts/terminal.hpp"
#endif
#include "pc/console.hpp"
#include "pc/data_folder.hpp"
#include "pc/dos_files.hpp"
#include "pc/signals.hpp"
#include "show/sequence.hpp"
#ifdef TALVEMOR_HAVE_WINDOW
#include "hosts/window.hpp"
#endif
#ifdef TALVEMOR_HAVE_RECORDER
#include "hosts/recorder.hpp"
#endif

using namespace talvemor;

namespace {

// What a failure says after "talvemor: " (nothing to allocate: the
// failure may be that memory ran out).
const char* failure_text(const std::exception& e) {
  return dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what();
}

// The line of a failure that ends the run. A library's own line about it,
// held back from standard error (x264's "malloc of size N failed"), is
// part of it; when there is no memory left even for that, it is left out.
void say_failure(const std::exception& e) {
  std::string held;
  try {
    held = held_library_error();
    if (!held.empty()) held = " (" + held + ")";
  } catch (const std::bad_alloc&) {
    held.clear();
  }
  std::cerr << "talvemor: " << failure_text(e) << held << "\n";
}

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

// "" when `dir` is a folder now (made with its parents if need be), else why not.
std::string make_dirs(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(fs::path(dir), ec);
  if (fs::is_directory(fs::path(dir))) return {};
  return ec ? ec.message() : "it is not a folder";
}

// The hosts of one run; the recorder is kept apart because it ends
// differently after a run-time error.
struct Hosts {
  std::unique_ptr<Viewer> live;  // window or terminal
  std::unique_ptr<Viewer> recorder;
#ifdef TALVEMOR_HAVE_RECORDER
  KeptRecording* kept = nullptr;  // the recorder, for what a Ctrl+C keeps
#endif
  std::vector<Viewer*> all() const {
    std::vector<Viewer*> v;
    if (live) v.push_back(live.get());
    if (recorder) v.push_back(recorder.get());
    return v;
  }
};

void say_how_to_watch() {
  std::cerr << "talvemor: no display to open and standard output is not a terminal, so nothing is shown; "
               "watch with --window or --terminal, or record with --record FILE\n";
}

#ifdef TALVEMOR_HAVE_WINDOW
// False when no display can be there for a window, checked before the
// window host (and SDL with it) is loaded to ask. Only Linux builds load
// it as a plugin, and there a window needs DISPLAY or WAYLAND_DISPLAY.
bool display_named() {
#ifdef TALVEMOR_HOST_PLUGINS
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
#else
  return true;
#endif
}
#endif

HostChoice choose_host(const Options& opt) {
  if (opt.host != HostChoice::Auto) return opt.host;
  if (opt.flash_report) return HostChoice::Headless;  // unseen
  // Recording and dumping are for keeping the show, not watching it: they
  // run as fast as the machine allows unless a host is named.
  if (!opt.record.empty() || !opt.dump_dir.empty()) return HostChoice::Headless;
#ifdef TALVEMOR_HAVE_WINDOW
  if (display_named()) {
    std::string why;
    const WindowPlugin* window = load_window_plugin(why);
    if (!window)
      std::cerr << "talvemor: cannot open a window: " << why << "\n";
    else if (window->display_available())
      return HostChoice::Window;
  }
#endif
#ifdef TALVEMOR_HAVE_TERMINAL
  if (is_terminal(1)) return HostChoice::Terminal;
#endif
  say_how_to_watch();
  return HostChoice::Headless;
}

// What this build cannot do, the hosts asked for by name that cannot be
// loaded, and the dump folder: 0 when the run can start, else the exit code.
int prepare(const Options& opt) {
  std::string why;
#ifdef TALVEMOR_HAVE_RECORDER
  if (!opt.record.empty() && !load_recorder_plugin(why)) {
    std::cerr << "talvemor: cannot record: " << why << "\n";
    return 1;
  }
#endif
#ifdef TALVEMOR_HAVE_WINDOW
  if (opt.host == HostChoice::Window && !load_window_plugin(why)) {
    std::cerr << "talvemor: cannot open a window: " << why << "\n";
    return 1;
  }
#endif
  if (!opt.dump_dir.empty()) {
    if (why = make_dirs(opt.dump_dir); !why.empty()) {
      std::cerr << "talvemor: cannot create the dump folder " << opt.dump_dir << ": " << why << "\n";
      return 1;
    }
  }
#ifndef TALVEMOR_HAVE_TERMINAL
  if (opt.host == HostChoice::Terminal) {
    std::cerr << "talvemor: there is no terminal host on Windows; leave out --terminal to play the show in a window\n";
    return 2;
  }
#endif
#ifndef TALVEMOR_HAVE_RECORDER
  if (!opt.record.empty()) {
    std::cerr << "talvemor: this build cannot record (it was made without the recorder)\n";
    return 1;
  }
#endif
#ifndef TALVEMOR_HAVE_WINDOW
  if (opt.host == HostChoice::Window) {
    std::cerr << "talvemor: this build has no window (it was made without the window host)\n";
    return 1;
  }
#endif
  return 0;
}

// What the run knows of the show before it starts: its timeline (for
// seeking, for a start at a time, for the recorder's progress) and where
// it is seen from.
struct Plan {
  std::optional<ShowTimeline> timeline;  // complete, or up to the start
  std::unique_ptr<BackgroundPlan> background;
  std::optional<StartPoint> start;
};

// Plans the run; 0 when it can start, else the exit code (a start past
// the show's end is a bad command line). A start is planned up to it, and
// the recorder's progress needs the whole show's length; a watched run
// does not wait for its plan.
int plan_run(const Options& opt, HostChoice host, DosFiles& files, const DataFolder& data, Plan& plan) {
  if (opt.machine == MachineKind::Host) return 0;
  const bool watched = host == HostChoice::Window || host == HostChoice::Terminal;
  const bool progress = !opt.record.empty() && host != HostChoice::Terminal && is_terminal(2);
  PlanLimits limits;
  if (!progress) limits.until = opt.start_at;
  if (opt.start_at || progress) plan.timeline = plan_show(opt.machine, opt.frames, files, limits);
  if (watched && !(plan.timeline && plan.timeline->complete))
    plan.background = std::make_unique<BackgroundPlan>(opt.machine, opt.frames, data.root);
  if (!opt.start_at) return 0;
  const Moment& m = *opt.start_at;
  if (!plan.timeline) {
    // The pictures did not load: the run says so from its start.
    plan.start = StartPoint{m.scene_alone ? m.scene : std::nullopt, m.scene ? 0 : m.offset_ns};
    return 0;
  }
  plan.start = locate(m, *plan.timeline);
  if (plan.start) return 0;
  std::cerr << "talvemor: --start-at: " << opt.start_at_text << " is past the show's end, at "
            << time_text(plan.timeline->end_ns) << " on this run\nRun with --help for more information.\n";
  return 2;
}

void open_recorder([[maybe_unused]] const Options& opt, [[maybe_unused]] HostChoice host,
                   [[maybe_unused]] const Plan& plan, [[maybe_unused]] Hosts& hosts) {
#ifdef TALVEMOR_HAVE_RECORDER
  if (opt.record.empty()) return;
  RecordSettings rs;
  rs.path = opt.record;
  rs.width = opt.size.width;
  rs.height = opt.size.height;
  const RecordFormat* format = record_format_for(opt.record);
  const Fps fps = opt.fps                                                  ? *opt.fps
                  : format && format->pixels == RecordPixels::Palette ? Fps{kGifFps, 1}
                                                                       : Fps{};
  rs.fps_num = fps.num;
  rs.fps_den = fps.den;
  rs.quality = opt.quality;
  rs.constant_rate = opt.fps.has_value();  // a rate asked for is a constant one
  rs.force = opt.force;
  rs.look = opt.look;
  if (opt.look == Look::Crt && !crt_layout(rs.width, rs.height).beams())
    std::cerr << "talvemor: " << crt_fallback_note(rs.width, rs.height) << "\n";
  // The terminal host draws where the progress line would go.
  rs.progress = host != HostChoice::Terminal && is_terminal(2);
  if (rs.progress && plan.timeline) rs.expected_show_ns = plan.timeline->end_ns - (plan.start ? plan.start->ns : 0);
  std::string why;
  const RecorderPlugin* plugin = load_recorder_plugin(why);  // loaded by prepare()
  KeptRecording* kept = nullptr;
  std::unique_ptr<Viewer> rec(plugin ? plugin->open(rs, kept, why) : nullptr);
  if (!rec) throw RecordError(why);
  hosts.kept = kept;
  hosts.recorder = std::move(rec);
#endif
}

// The window or the terminal; `host` becomes the one that opened.
std::unique_ptr<Viewer> open_live(const Options& opt, HostChoice& host) {
#ifdef TALVEMOR_HAVE_WINDOW
  if (host == HostChoice::Window) {
    WindowSettings ws;
    ws.scale = opt.scale;
    ws.look = opt.look;
    ws.fullscreen = opt.fullscreen;
    if (opt.window_size) {
      ws.width = opt.window_size->width;
      ws.height = opt.window_size->height;
    }
    // The host machine shows what it can without waiting for the screen.
    ws.vsync = opt.machine != MachineKind::Host;
    ws.shots_dir = opt.shots_dir;
    std::string why;
    const WindowPlugin* plugin = load_window_plugin(why);  // found by choose_host() or prepare()
    std::unique_ptr<Viewer> w(plugin ? plugin->open(ws, why) : nullptr);
    if (w) {
      w->transport()->speed = opt.speed;
      return w;
    }
    if (opt.host == HostChoice::Window) throw WindowError(why);
    // Not asked for by name: the next host in line plays it.
    std::cerr << "talvemor: " << why << "\n";
#ifdef TALVEMOR_HAVE_TERMINAL
    host = is_terminal(1) ? HostChoice::Terminal : HostChoice::Headless;
#else
    host = HostChoice::Headless;
#endif
    if (host == HostChoice::Headless) say_how_to_watch();
  }
#endif
#ifdef TALVEMOR_HAVE_TERMINAL
  if (host == HostChoice::Terminal) {
    auto t = std::make_unique<TerminalViewer>(1, 0, opt.shots_dir, opt.terminal_graphics, TermEnv::current(),
                                              opt.look);
    t->transport()->speed = opt.speed;
    return t;
  }
#endif
  return nullptr;
}

// The show's files, keeping the name of the last one opened for the line
// that says what is wrong with a picture that fails to load.
class NotedFiles final : public FileServices {
 public:
  explicit NotedFiles(DosFiles& files) : files_(files) {}
  std::unique_ptr<OpenFile> open_read(std::string_view name) override {
    last_ = name;
    return files_.open_read(name);
  }
  const std::string& last() const { return last_; }
  // The host file the last name resolves to, "" when none.
  std::string last_path() const {
    try {
      return last_.empty() ? "" : files_.resolve(last_);
    } catch (const RunError&) {
      return "";
    }
  }

 private:
  DosFiles& files_;
  std::string last_;
};

// How each host ends: completed, or after a run-time error (the recording
// is kept up to the report), or stopped by the first Ctrl+C (the recording
// is kept up to there), or interrupted otherwise (nothing of it is kept).
enum class End { Completed, Failed, Stopped, Interrupted };

struct Outcome {
  End end = End::Completed;
  int code = 0;
  std::vector<PhaseFigures> phases;  // the timed phases that ran
  int signals = 0;                   // signals that had come when the show stopped
};

// Plays the show to its end, a run-time error report or an interruption;
// the display is back in text mode afterwards.
Outcome play(const Options& opt, const Hosts& hosts, DosFiles& files, const DataFolder& data, const Plan& plan,
             Viewer* unseen = nullptr) {
  Adapter adapter;
  Dumper dumper(opt.dump_dir, adapter);
  ShowMachine machine(opt.machine, opt.frames, adapter, &dumper);
  if (plan.start) machine.driver().start_at(*plan.start);
  if (plan.timeline && plan.timeline->complete) machine.driver().set_timeline(*plan.timeline);
  if (plan.background) machine.driver().set_timeline_source([&plan] { return plan.background->ready(); });
  if (hosts.live) machine.driver().add_viewer(*hosts.live, true);
  if (hosts.recorder) machine.driver().add_viewer(*hosts.recorder, false);
  if (unseen) machine.driver().add_viewer(*unseen, false);
  NotedFiles noted(files);

  Outcome o;
  try {
    play_show(machine, adapter, noted);
  } catch (const RunError& e) {
    // The report needs no memory; the hint and the live host's copy of
    // the line do, and are left out when there is none.
    std::string hint;
    try {
      hint = picture_hint(e, data, noted.last(), noted.last_path());
    } catch (const std::bad_alloc&) {
    }
    run_time_error_report(e, hint);
    try {
      const std::string line = report_line(e);
      for (Viewer* v : hosts.all()) v->report(line);
    } catch (const std::bad_alloc&) {
    }
    o.end = End::Failed;
    o.code = 1;
    // A signal during the key wait ends it as it would the show.
    if (int sig = pending_signal(); sig != 0) {
      o.code = 128 + sig;
      if (sig != SIGINT) o.end = End::Interrupted;
    }
  } catch (const Interrupted& i) {
    o.code = i.exit_code();
    o.signals = signal_count();
    // The first Ctrl+C, or the live host's own keys (q, Esc, its window
    // closed), stop the show where it is; any other signal interrupts it.
    const bool by_keys = o.code == 0 && o.signals == 0;
    o.end = by_keys || (o.code == 128 + SIGINT && o.signals == 1) ? End::Stopped : End::Interrupted;
    // A second signal that came before the first was taken in ends the run
    // as one during the finishing does: with the last signal's code.
    if (o.signals > 1) o.code = 128 + pending_signal();
  } catch (const std::exception& e) {
    // A dump or a recording that fails while the show runs (disk full, say).
    say_failure(e);
    o.end = End::Interrupted;
    o.code = 1;
  }
  adapter.set_text_mode();
  o.phases = machine.phases();
  return o;
}

// --stats: the phases on standard error, and as JSON when a file is named.
// Returns the exit code, which a file that cannot be written makes 1.
// The window adds how its presents met the display.
int report_stats(const Options& opt, const std::vector<PhaseFigures>& phases, const std::optional<PacingFigures>& pacing,
                 int code) {
  if (!opt.stats) return code;
  const bool wall = opt.machine == MachineKind::Host;
  for (const std::string& line : stats_lines(phases, wall)) std::cerr << "talvemor: " << line << "\n";
  if (pacing) std::cerr << "talvemor: window: " << pacing_line(*pacing) << "\n";
  if (pacing && !frame_times_line(*pacing).empty())
    std::cerr << "talvemor: window: " << frame_times_line(*pacing) << "\n";
  if (pacing && !pacing->drawn_by.empty()) std::cerr << "talvemor: window: drawn by " << pacing->drawn_by << "\n";
  if (opt.stats_file.empty()) return code;
  const std::string json = stats_json(phases, machine_name(opt.machine), wall, pacing ? pacing_json(*pacing) : "");
  // As the dumps and recordings: whole or not at all, never through a link
  // nor into a pipe or device, and no file replaced without --force.
  std::string problem = target_problem(opt.stats_file, opt.force, true);
  if (problem == kAlreadyExists) {
    std::cerr << "talvemor: " << quoted(opt.stats_file) << " " << problem << "\n";
    return code == 0 ? 1 : code;
  }
  if (problem.empty()) problem = write_file_whole(opt.stats_file, json, opt.force);
  if (problem.empty()) return code;
  std::cerr << "talvemor: cannot write " << opt.stats_file << ": " << problem << "\n";
  return code == 0 ? 1 : code;
}

// After the first Ctrl+C or the host's quit keys: the recording finished
// as it stands, and a line saying how much of the show it holds.
void keep_stopped_recording([[maybe_unused]] const Options& opt, [[maybe_unused]] Hosts& hosts,
                            [[maybe_unused]] Outcome& o) {
#ifdef TALVEMOR_HAVE_RECORDER
  if (!hosts.kept || o.end != End::Stopped) return;
  if (hosts.kept->frames() == 0) {
    // Nothing a player could play: no file at all.
    hosts.recorder->close(false);
    std::cerr << "talvemor: stopped before the first frame; nothing was recorded\n";
    hosts.recorder.reset();
    return;
  }
  // Finishing may take a while; another signal meanwhile gives it up, and
  // so does one that came since the show stopped (then the only signal, if
  // any), while the window or terminal was given back.
  const int seen = o.signals;
  try {
    hosts.kept->keep([seen] { return signal_count() != seen; });
    char held[64];
    std::snprintf(held, sizeof held, "%.1f s", hosts.kept->seconds());
    std::cerr << "talvemor: stopped; " << opt.record << " holds the first " << held << " of the show ("
              << hosts.kept->frames() << " frames)\n";
  } catch (const std::exception& e) {
    if (signal_count() != seen)
      o.code = 128 + pending_signal();
    else
      say_failure(e);
  }
  hosts.recorder.reset();
#endif
}

#ifdef TALVEMOR_HAVE_RECORDER
// On a terminal, what a finished recording holds: "wrote show.mp4: 78.2 s, 16.1 MB".
void say_what_was_written(const Options& opt, const KeptRecording& rec) {
  if (!is_terminal(2)) return;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(opt.record, ec);
  const double mb = ec ? 0.0 : static_cast<double>(bytes) / 1e6;
  char line[96];
  std::snprintf(line, sizeof line, ": %.1f s, %.1f MB", rec.seconds(), mb);
  std::cerr << "talvemor: wrote " << opt.record << line << "\n";
}
#endif

// Hosts give back the window or terminal and finish or drop the recording;
// returns the exit code.
int close_hosts(const Options& opt, Hosts& hosts, Outcome o) {
  if (hosts.live) hosts.live->close(o.end == End::Completed);
  keep_stopped_recording(opt, hosts, o);
  if (hosts.recorder) {
    try {
      hosts.recorder->close(o.end != End::Interrupted);
#ifdef TALVEMOR_HAVE_RECORDER
      if (o.end != End::Interrupted && hosts.kept) say_what_was_written(opt, *hosts.kept);
#endif
    } catch (const std::exception& e) {
      say_failure(e);
      if (o.code == 0) o.code = 1;
    }
  }
  return o.code;
}

// --flash-report: the show played unseen into the flash map, the stretches
// over the limit on standard output, and the figures as JSON when asked.
// The flash map of the run the options make, played unseen first.
std::optional<flash::ShowFlashMap> flash_map(const Options& opt, DosFiles& files, const DataFolder& data,
                                             const Plan& plan, int& code) {
  flash::FlashMapViewer map;
  Hosts none;
  Outcome o = play(opt, none, files, data, plan, &map);
  code = o.code;
  if (o.end != End::Completed) return std::nullopt;
  return map.finish();
}

int flash_report(const Options& opt, DosFiles& files, const DataFolder& data, const Plan& plan) {
  int code = 0;
  const std::optional<flash::ShowFlashMap> got = flash_map(opt, files, data, plan, code);
  if (!got) return code;
  const flash::ShowFlashMap& m = *got;
  for (const std::string& line : flash::report_lines(m)) std::cout << line << "\n";
  if (opt.flash_json.empty()) return 0;
  const std::string json = flash::report_json(m);
  std::FILE* f = std::fopen(opt.flash_json.c_str(), "w");
  bool ok = f && std::fwrite(json.data(), 1, json.size(), f) == json.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (ok) return 0;
  std::cerr << "talvemor: cannot write " << opt.flash_json << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  ParseOutcome parsed = parse_command_line(argc, argv, std::cout, std::cerr);
  if (!parsed.options) return parsed.exit_code;
  const Options& opt = *parsed.options;
#ifdef TALVEMOR_HAVE_RECORDER
  // Before any thread: the recording's libraries may write lines of their own.
  if (!opt.record.empty()) hold_library_lines();
#endif
  DataSources sources;
  sources.option = opt.data_dir;
  if (const char* env = std::getenv("TALVEMOR_DATA")) sources.environment = env;
  sources.installed = installed_data_root();
  const DataFolder data = choose_data_folder(sources);
  DosFiles files(data.root);
  HostChoice host = choose_host(opt);
  Plan plan;
  if (int code = plan_run(opt, host, files, data, plan)) return code;
  if (int code = prepare(opt)) return code;

  install_signal_handlers();
  if (opt.flash_report) return flash_report(opt, files, data, plan);
  std::vector<flash::Stretch> over;
  if (opt.reduce_flashing) {
    int code = 0;
    const std::optional<flash::ShowFlashMap> m = flash_map(opt, files, data, plan, code);
    if (!m) return code;
    over = m->report.stretches;
  }
  TerminalState terminal_state;  // restored at every end
  Hosts hosts;
  try {
    open_recorder(opt, host, plan, hosts);
    // The notice about flashing, once before the show where it is seen.
    const bool warn = !opt.no_flash_warning && flash::flash_warning_wanted();
    if (warn && host == HostChoice::Terminal && is_terminal(0) && is_terminal(1))
      flash::warn_on_terminal(0, 1, 5000);
    hosts.live = open_live(opt, host);
    if (warn && hosts.live && host == HostChoice::Window) hosts.live->notice(std::string(flash::kFlashWarning));
    if (opt.reduce_flashing) {
      // The viewers see the damped picture; the show and its dumps do not.
      Transport* t = hosts.live ? hosts.live->transport() : nullptr;
      if (hosts.live) hosts.live = std::make_unique<flash::DampedViewer>(std::move(hosts.live), over, t ? &t->reduce_flashing : nullptr);
      if (hosts.recorder) hosts.recorder = std::make_unique<flash::DampedViewer>(std::move(hosts.recorder), over);
    }
  } catch (const Interrupted& i) {
    return i.exit_code();
  } catch (const std::exception& e) {
    // A recording that cannot start, or a window that does not open.
    say_failure(e);
    return 1;
  }

  Outcome o = play(opt, hosts, files, data, plan);
  std::vector<PhaseFigures> phases = std::move(o.phases);
  std::optional<PacingFigures> pacing;
  if (hosts.live && hosts.live->pacing()) pacing = *hosts.live->pacing();
  int code = close_hosts(opt, hosts, std::move(o));
  terminal_state.restore();
  return report_stats(opt, phases, pacing, code);
}
