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
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/driver.hpp"
#include "hosts/packed_colours.hpp"
#include "hosts/viewer.hpp"
#include "show/sequence.hpp"

namespace talvemor {
namespace {

static_assert(sizeof(ColourTable) == 3 * 256, "the page reads the colour table as 768 bytes");

// Hooks of web/worker.js.
EM_JS(void, page_frame, (const std::uint8_t* rgba, double show_ms, int stage), {
  Module.talvemorFrame(rgba, show_ms, stage);
});
EM_JS(int, page_has_room, (), { return Module.talvemorHasRoom() ? 1 : 0; });
EM_ASYNC_JS(void, page_wait_for_room, (), { await Module.talvemorRoom(); });
EM_JS(void, page_dump,
      (int stage, const char* name, const std::uint8_t* vram, const std::uint8_t* colours, double show_ms), {
        Module.talvemorDump(stage, UTF8ToString(name), vram, colours, show_ms);
      });
EM_JS(void, page_report, (const char* line), { Module.talvemorReport(UTF8ToString(line)); });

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
    auto it = files_.find(key);
    if (it != files_.end()) return std::make_unique<MemoryFile>(it->second);
    std::size_t slash = key.rfind('\\');
    bool folder_known = slash != std::string::npos && key.substr(0, slash) == "dat";
    throw RunError(folder_known ? msg::kFileNotFound : msg::kPathNotFound, at::kLoadPicture);
  }

 private:
  std::map<std::string, std::vector<std::uint8_t>> files_;
};

PageFiles& page_files() {
  static PageFiles files;
  return files;
}

// Hands each refresh to the page as RGBA pixels (screen memory through the
// pixel mask and the colour table), or as no pixels when nothing changed
// since the last one, then waits while the page is far enough ahead.
class PageViewer final : public Viewer {
 public:
  // The mode's refresh, as the window's.
  std::uint64_t refresh_period_ns() const override { return kRefreshNs; }
  void refresh(const Adapter& a, std::uint64_t show_ns) override {
    bool changed = first_ || a.colour_generation() != generation_ || a.vram() != last_vram_;
    if (changed) {
      first_ = false;
      generation_ = a.colour_generation();
      last_vram_ = a.vram();
      colours_.fill(a, rgba_.data());
    }
    const auto* pixels = changed ? reinterpret_cast<const std::uint8_t*>(rgba_.data()) : nullptr;
    page_frame(pixels, static_cast<double>(show_ns) / 1e6, stage_);
    if (!page_has_room()) page_wait_for_room();
  }
  void stage(Stage s) override { stage_ = static_cast<int>(s); }

 private:
  bool first_ = true;
  std::uint64_t generation_ = 0;
  int stage_ = -1;  // start-up, before the first stage
  std::array<std::uint8_t, kScreenBytes> last_vram_{};
  PackedColours colours_{PixelLayout::RgbaBytes};
  std::vector<std::uint32_t> rgba_ = std::vector<std::uint32_t>(kScreenBytes);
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
    page_dump(static_cast<int>(s), stage_name(s).c_str(), adapter_.vram().data(),
              reinterpret_cast<const std::uint8_t*>(adapter_.colours().data()),
              time_ ? static_cast<double>(time_->now_ns()) / 1e6 : 0.0);
  }

 private:
  const Adapter& adapter_;
  const TimeBase* time_ = nullptr;
};

}  // namespace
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

// Plays the show once. `machine`: 0 the 486, 1 the Pentium. `counts`: the
// seven frame counts of the scripted clock, or null for the machine's own
// clock. `watch`: hand refreshes to the page, paced by it; `dump`: hand it
// the stage dumps. Returns 0 after the show's end, 1 after a run-time error
// (its report line already handed to the page).
EMSCRIPTEN_KEEPALIVE int talvemor_play(int machine, const std::uint32_t* counts, int watch, int dump) {
  std::optional<ScriptedClock::Counts> frames;
  if (counts) {
    frames.emplace();
    std::copy(counts, counts + kPhaseCount, frames->begin());
  }
  Adapter adapter;
  auto viewer = std::make_unique<PageViewer>();
  PageDumper dumper(adapter);
  ShowMachine show_machine(machine == 1 ? MachineKind::Pentium : MachineKind::I486, frames, adapter,
                           dump ? &dumper : nullptr);
  dumper.set_time(show_machine.time());
  if (watch) show_machine.driver().add_viewer(*viewer, false);
  Screen screen(adapter, show_machine.driver());
  ShowEnv env{screen, show_machine.clock(), page_files(), show_machine.driver()};
  auto state = std::make_unique<ShowState>();
  int code = 0;
  try {
    run_show(env, *state);
    show_machine.driver().finish();
  } catch (const RunError& e) {
    page_report(report_line(e).c_str());
    code = 1;
  }
  adapter.set_text_mode();
  return code;
}

}  // extern "C"
