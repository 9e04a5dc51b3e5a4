// The page's host: the show compiled to WebAssembly, run inside the page's
// Web Worker (web/worker.js). The worker hands it the pictures and the
// options; it hands back what the display shows at each refresh of show
// time, the stage dumps and the run-time error report. Like the window, it
// never changes what the show computes.
//
// The show's loops block until their phase is over, so the page cannot
// drive it frame by frame. It runs in the worker instead, and after each
// refresh it waits (Asyncify hands the worker back to its event loop) while
// the page holds enough refreshes it has not shown yet: the page's clock
// paces the show, and the page's own thread never runs show code.
#include <emscripten/emscripten.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/driver.hpp"
#include "hosts/flash/damper.hpp"
#include "hosts/flash/show_map.hpp"
#include "hosts/timeline.hpp"
#include "hosts/viewer.hpp"
#include "hosts/web/page_host.hpp"
#include "show/sequence.hpp"

namespace talvemor {
namespace {

static_assert(sizeof(ColourTable) == 3 * 256, "the page reads the colour table as 768 bytes");
static_assert(sizeof(Rgb8Table) == 3 * 256, "the page reads 8-bit colours as 768 bytes");

// Hooks of web/worker.js.
// `vram` null: nothing changed since the last refresh. `shown`: what the
// display shows for each pixel value (Adapter::shown_rgb); `colours`: the
// colour table in 8 bits, as screenshots keep it.
EM_JS(void, page_frame,
      (const std::uint8_t* vram, const std::uint8_t* shown, const std::uint8_t* colours, double show_ms,
       int stage),
      { Module.talvemorFrame(vram, shown, colours, show_ms, stage); });
EM_JS(int, page_has_room, (), { return Module.talvemorHasRoom() ? 1 : 0; });
EM_ASYNC_JS(void, page_wait_for_room, (), { await Module.talvemorRoom(); });
EM_JS(void, page_dump,
      (int stage, const char* name, const std::uint8_t* vram, const std::uint8_t* colours,
       const std::uint8_t* shown, double show_ms),
      { Module.talvemorDump(stage, UTF8ToString(name), vram, colours, shown, show_ms); });
// `file`: the picture file the show was reading, or "".
EM_JS(void, page_report, (const char* line, const char* file),
      { Module.talvemorReport(UTF8ToString(line), UTF8ToString(file)); });
EM_JS(void, page_refused, (const char* line), { Module.talvemorRefused(UTF8ToString(line)); });

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

class MemoryFile final : public OpenFile {
 public:
  explicit MemoryFile(const std::vector<std::uint8_t>& data) : data_(data) {}
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = std::min(out.size(), data_.size() - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::vector<std::uint8_t>& data_;
  std::size_t pos_ = 0;
};

// The files the page handed over, by DOS name (letter case ignored). The
// page's files are all in one folder, dat.
class PageFiles final : public FileServices {
 public:
  void add(std::string_view name, const std::uint8_t* data, std::size_t size) {
    files_[lower(name)].assign(data, data + size);
  }
  std::unique_ptr<OpenFile> open_read(std::string_view name) override {
    std::string key = lower(name);
    std::size_t slash_at = key.rfind('\\');
    last_ = slash_at == std::string::npos ? key : key.substr(slash_at + 1);
    auto it = files_.find(key);
    if (it != files_.end()) return std::make_unique<MemoryFile>(it->second);
    std::size_t slash = key.rfind('\\');
    bool folder_known = slash != std::string::npos && key.substr(0, slash) == "dat";
    throw RunError(folder_known ? msg::kFileNotFound : msg::kPathNotFound, at::kLoadPicture);
  }
  // The name of the file opened last ("credits.dat"), for the page to say
  // which one a run-time error came from.
  const std::string& last() const { return last_; }
  void forget_last() { last_.clear(); }

 private:
  std::string last_;
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

PageFiles& page_files() {
  static PageFiles files;
  return files;
}

std::optional<ScriptedClock::Counts> scripted(const std::uint32_t* counts) {
  std::optional<ScriptedClock::Counts> frames;
  if (counts) {
    frames.emplace();
    std::copy(counts, counts + kPhaseCount, frames->begin());
  }
  return frames;
}

// Hands each refresh to the page as screen memory with the colours the
// display shows for it, or as nothing when nothing changed since the last
// one, then waits while the page is far enough ahead.
class PageViewer final : public Viewer {
 public:
  // With a damper, what is shown has its flashing reduced where the show's
  // flash map finds it over the limit; screenshots keep the show's own.
  explicit PageViewer(flash::FlashDamper* damper = nullptr) : damper_(damper) {}
  // The mode's refresh, as the window's.
  std::uint64_t refresh_period_ns() const override { return kRefreshNs; }
  void refresh(const Adapter& exact, std::uint64_t show_ns) override {
    // The map's times count from the whole run's first refresh, at 0.
    const Adapter& a = damper_ ? damper_->damp(exact, static_cast<std::int64_t>(show_ns)) : exact;
    bool changed = first_ || a.colour_generation() != generation_ || a.vram() != last_vram_ ||
                   exact.colour_generation() != exact_generation_;
    if (changed) {
      first_ = false;
      generation_ = a.colour_generation();
      exact_generation_ = exact.colour_generation();
      last_vram_ = a.vram();
      shown_ = a.shown_rgb();
      colours_ = exact.colours_rgb();
    }
    page_frame(changed ? last_vram_.data() : nullptr, reinterpret_cast<const std::uint8_t*>(shown_.data()),
               reinterpret_cast<const std::uint8_t*>(colours_.data()), static_cast<double>(show_ns) / 1e6, stage_);
    if (!page_has_room()) page_wait_for_room();
  }
  void stage(Stage s) override { stage_ = static_cast<int>(s); }

 private:
  flash::FlashDamper* damper_;
  bool first_ = true;
  std::uint64_t generation_ = 0;
  std::uint64_t exact_generation_ = 0;
  int stage_ = -1;  // start-up, before the first stage
  std::array<std::uint8_t, kScreenBytes> last_vram_{};
  Rgb8Table shown_{};
  Rgb8Table colours_{};
};

// Hands the page screen memory and the colour table at the end of each
// stage, as --dump writes them.
class PageDumper final : public ShowObserver {
 public:
  explicit PageDumper(const Adapter& a) : adapter_(a) {}
  // The machine's time, for the show time of each dump (the machine is made
  // after its observer).
  void set_time(const TimeBase& time) { time_ = &time; }
  void stage_end(Stage s) override {
    const Rgb8Table shown = adapter_.shown_rgb();
    page_dump(static_cast<int>(s), stage_name(s).c_str(), adapter_.vram().data(),
              reinterpret_cast<const std::uint8_t*>(adapter_.colours().data()),
              reinterpret_cast<const std::uint8_t*>(shown.data()),
              time_ ? static_cast<double>(time_->now_ns()) / 1e6 : 0.0);
  }

 private:
  const Adapter& adapter_;
  const TimeBase* time_ = nullptr;
};

}  // namespace

FileServices& page_file_services() { return page_files(); }
const std::string& page_last_file() { return page_files().last(); }
void page_forget_last_file() { page_files().forget_last(); }
std::optional<ScriptedClock::Counts> page_counts(const std::uint32_t* counts) { return scripted(counts); }

}  // namespace talvemor

using namespace talvemor;

extern "C" {

// One picture file for the show, by its name in the folder dat.
EMSCRIPTEN_KEEPALIVE void talvemor_add_file(const char* name, const std::uint8_t* data, int size) {
  page_files().add(std::string("dat\\") + name, data, static_cast<std::size_t>(size));
}

// The names of the stages' dumps in show order, separated by spaces:
// "01-presents 02-title ...", what --dump names the files.
EMSCRIPTEN_KEEPALIVE const char* talvemor_stage_names() {
  static const std::string names = [] {
    std::string out;
    for (const Named<Stage>& s : kStages) out += (out.empty() ? "" : " ") + stage_name(s.value);
    return out;
  }();
  return names.c_str();
}

// The program's version, as --version says it.
EMSCRIPTEN_KEEPALIVE const char* talvemor_version() { return TALVEMOR_PAGE_VERSION; }

// 1 when `text` reads as a moment to start at (as --start-at takes it).
EMSCRIPTEN_KEEPALIVE int talvemor_moment_ok(const char* text) { return parse_moment(text) ? 1 : 0; }

// The timeline of a run with these options, as "S0 S1 ... S7 END" in
// milliseconds of show time, or "" when the run stops with a run-time
// error.
EMSCRIPTEN_KEEPALIVE const char* talvemor_plan(int machine, const std::uint32_t* counts) {
  static std::string out;
  out.clear();
  std::optional<ShowTimeline> t =
      plan_show(machine == 1 ? MachineKind::Pentium : MachineKind::I486, scripted(counts), page_files());
  if (!t) return out.c_str();
  for (std::uint64_t ns : t->stage_ns) out += std::to_string(static_cast<double>(ns) / 1e6) + " ";
  out += std::to_string(static_cast<double>(t->end_ns) / 1e6);
  return out.c_str();
}

// Where a run with these options flashes over the limit, from its flash
// map (the show played once unseen, as --flash-report does): "tv and
// floor, 27.04-37.17 s", stretches apart by "; ", "" when nowhere; null
// when the run stops with a run-time error.
EMSCRIPTEN_KEEPALIVE const char* talvemor_flash_stretches(int machine, const std::uint32_t* counts) {
  static std::string out;
  out.clear();
  flash::FlashMapViewer map;
  Adapter unseen;
  ShowMachine m(machine == 1 ? MachineKind::Pentium : MachineKind::I486, scripted(counts), unseen);
  m.driver().add_viewer(map, false);
  try {
    play_show(m, unseen, page_files());
  } catch (const RunError&) {
    return nullptr;
  }
  const flash::ShowFlashMap got = map.finish();
  for (const flash::Stretch& s : got.report.stretches) {
    char line[160];
    std::snprintf(line, sizeof line, "%s, %.2f-%.2f s", got.scenes(s.from_s, s.last_s).c_str(), s.from_s, s.to_s);
    // A general and a red stretch may be the same.
    if (out.find(line) == std::string::npos) out += (out.empty() ? "" : "; ") + std::string(line);
  }
  return out.c_str();
}

// Plays the show once. `machine`: 0 the 486, 1 the Pentium. `counts`: the
// seven frame counts of the scripted clock, or null for the machine's own
// clock. `watch`: hand refreshes to the page, paced by it; `dump`: hand it
// the stage dumps. `start`: a moment to start at (as --start-at), or null.
// Returns 0 after the show's end, 1 after a run-time error (its report
// line already handed to the page), 2 when the start is past the show's
// end (the page told why). `reduce_flashing`: what is shown is damped
// where the show flashes over the limit.
EMSCRIPTEN_KEEPALIVE int talvemor_play(int machine, const std::uint32_t* counts, int watch, int dump,
                                       const char* start, int reduce_flashing) {
  const std::optional<ScriptedClock::Counts> frames = scripted(counts);
  const MachineKind kind = machine == 1 ? MachineKind::Pentium : MachineKind::I486;
  std::optional<StartPoint> from;
  if (start && *start) {
    const std::optional<Moment> m = parse_moment(start);
    if (!m) {
      page_refused((std::string("start: cannot read ") + start).c_str());
      return 2;
    }
    PlanLimits limits;
    limits.until = *m;
    const std::optional<ShowTimeline> t = plan_show(kind, frames, page_files(), limits);
    if (!t) {
      // The pictures did not load: the run says so from its start.
      from = StartPoint{m->scene_alone ? m->scene : std::nullopt, m->scene ? 0 : m->offset_ns};
    } else {
      from = locate(*m, *t);
      if (!from) {
        page_refused((std::string("start: ") + start + " is past the show's end, at " + time_text(t->end_ns)).c_str());
        return 2;
      }
    }
  }
  std::unique_ptr<flash::FlashDamper> damper;
  if (reduce_flashing && watch) {
    // The show played once unseen into its flash map.
    flash::FlashMapViewer map;
    Adapter unseen;
    ShowMachine map_machine(kind, frames, unseen);
    map_machine.driver().add_viewer(map, false);
    try {
      play_show(map_machine, unseen, page_files());
      damper = std::make_unique<flash::FlashDamper>(map.finish().report.stretches);
    } catch (const RunError&) {
      // The run below reports it.
    }
  }
  Adapter adapter;
  auto viewer = std::make_unique<PageViewer>(damper.get());
  PageDumper dumper(adapter);
  ShowMachine show_machine(kind, frames, adapter, dump ? &dumper : nullptr);
  dumper.set_time(show_machine.time());
  if (from) show_machine.driver().start_at(*from);
  if (watch) show_machine.driver().add_viewer(*viewer, false);
  page_files().forget_last();
  int code = 0;
  try {
    play_show(show_machine, adapter, page_files());
  } catch (const RunError& e) {
    page_report(report_line(e).c_str(), page_files().last().c_str());
    code = 1;
  }
  adapter.set_text_mode();
  return code;
}

}  // extern "C"
