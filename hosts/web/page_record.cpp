// Recording in the page: the show played once more in a worker of its own,
// unseen and as fast as the worker runs, from a moment to a moment. Each
// picture it presents is made into the frame here, by the program's own
// code (the colours and the 5 x 6 enlargement, or the monitor's look drawn
// on the CPU), and handed to the worker's video encoder (web/record_worker.js)
// with its show time. As the native recorder does, only pictures that
// change become frames, each lasting until the next one: timestamps are
// refreshes of the display counted exactly (1796/125875 s each), in
// microseconds from the first.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/crt_look.hpp"
#include "hosts/driver.hpp"
#include "hosts/frame_convert.hpp"
#include "hosts/timeline.hpp"
#include "hosts/viewer.hpp"
#include "hosts/web/page_host.hpp"
#include "show/sequence.hpp"

namespace talvemor {
namespace {

// Hooks of web/record_worker.js. `first_ms`, `end_ms`: the show time the
// recording starts at and ends at, for its progress.
EM_JS(void, record_range, (double first_ms, double end_ms), { Module.talvemorRecordRange(first_ms, end_ms); });
// One frame, yuv420p (Y, then U, then V), lasting `duration_us`.
EM_JS(void, record_frame, (const std::uint8_t* planes, int bytes, double timestamp_us, double duration_us),
      { Module.talvemorRecordFrame(planes, bytes, timestamp_us, duration_us); });
EM_JS(int, record_busy, (), { return Module.talvemorRecordBusy() ? 1 : 0; });
EM_ASYNC_JS(void, record_wait, (), { await Module.talvemorRecordRoom(); });
EM_JS(void, record_progress, (double show_ms), { Module.talvemorRecordProgress(show_ms); });
EM_JS(void, record_refused, (const char* line), { Module.talvemorRefused(UTF8ToString(line)); });
EM_JS(void, record_report, (const char* line, const char* file),
      { Module.talvemorReport(UTF8ToString(line), UTF8ToString(file)); });

// The recording has reached its end: the run stops there.
struct RecordingEnd {};

// The refresh at show time `ns` (the driver hands them out at whole
// periods), and microseconds from refresh `first` to refresh `k`, exact
// to the rounding.
std::int64_t refresh_of(std::uint64_t ns) { return static_cast<std::int64_t>(ns / kRefreshNs); }
std::int64_t refresh_us(std::int64_t first, std::int64_t k) {
  const std::int64_t num = (k - first) * kRefreshDen * 1'000'000;
  return (2 * num + kRefreshNum) / (2 * kRefreshNum);
}
// Microseconds from refresh `first` to show time `ns`.
std::int64_t moment_us(std::int64_t first, std::uint64_t ns) {
  const std::int64_t num = static_cast<std::int64_t>(ns) * kRefreshNum - first * kRefreshDen * 1'000'000'000;
  const std::int64_t den = kRefreshNum * 1000;
  return (2 * num + den) / (2 * den);
}

// Refreshes between two progress reports: a tenth of a second of show.
constexpr int kProgressEvery = 7;

class PageRecorder final : public Viewer {
 public:
  // `crt`: the monitor's look; else sharp, exact when the size is a whole
  // enlargement of the screen and drawn as square pixels in linear light
  // otherwise.
  PageRecorder(int width, int height, bool crt, std::uint64_t end_ns)
      : w_(width), h_(height), end_ns_(end_ns), planes_(static_cast<std::size_t>(width) * height * 3 / 2) {
    fx_ = width / kWidth;
    fy_ = height / kHeight;
    const bool exact = !crt && fx_ >= 1 && fy_ >= 1 && fx_ * kWidth == width && fy_ * kHeight == height;
    if (!exact) {
      look_ = std::make_unique<CrtRenderer>(1);
      look_->sharp = !crt;
      drawn_.resize(static_cast<std::size_t>(width) * height);
    }
    out_.data[0] = planes_.data();
    out_.data[1] = planes_.data() + static_cast<std::size_t>(width) * height;
    out_.data[2] = out_.data[1] + static_cast<std::size_t>(width / 2) * (height / 2);
    out_.linesize[0] = width;
    out_.linesize[1] = out_.linesize[2] = width / 2;
  }

  std::uint64_t refresh_period_ns() const override { return kRefreshNs; }

  void refresh(const Adapter& a, std::uint64_t show_ns) override {
    if (show_ns >= end_ns_) throw RecordingEnd{};
    const std::int64_t k = refresh_of(show_ns);
    const Rgb8Table shown = a.shown_rgb();
    const bool changed = !started_ || shown != shown_ || a.vram() != vram_;
    if (!started_) {
      started_ = true;
      first_ = k;
    }
    last_ = k;
    if (changed) {
      if (pending_) hand(refresh_us(first_, k));
      vram_ = a.vram();
      if (shown != shown_ || !colours_known_) {
        shown_ = shown;
        colours_ = frame_colours(shown);
        colours_known_ = true;
      }
      draw();
      pending_ = true;
      pending_us_ = refresh_us(first_, k);
    }
    if (++refreshes_ % kProgressEvery == 0) record_progress(static_cast<double>(show_ns) / 1e6);
  }

  // The last picture lasts to the recording's end: the moment it was
  // stopped at, or one refresh past the last when the show ended first.
  void finish(bool stopped) {
    if (!pending_) return;
    hand(stopped ? moment_us(first_, end_ns_) : refresh_us(first_, last_ + 1));
  }
  bool started() const { return started_; }

 private:
  void draw() {
    if (!look_) {
      enlarge_yuv420p(vram_.data(), colours_, fx_, fy_, out_);
      return;
    }
    look_->render(vram_.data(), shown_, w_, h_, drawn_.data(), w_);
    bgr0_to_yuv420p(drawn_.data(), w_, h_, w_, out_);
  }
  // The pending picture, up to `until_us`; the encoder copies it.
  void hand(std::int64_t until_us) {
    record_frame(planes_.data(), static_cast<int>(planes_.size()), static_cast<double>(pending_us_),
                 static_cast<double>(until_us - pending_us_));
    pending_ = false;
    if (record_busy()) record_wait();
  }

  int w_, h_, fx_ = 1, fy_ = 1;
  std::uint64_t end_ns_;
  std::unique_ptr<CrtRenderer> look_;
  std::vector<std::uint32_t> drawn_;
  std::vector<std::uint8_t> planes_;
  PlaneSet out_;
  bool started_ = false, pending_ = false, colours_known_ = false;
  std::int64_t first_ = 0, last_ = 0, pending_us_ = 0;
  std::uint64_t refreshes_ = 0;
  std::array<std::uint8_t, kScreenBytes> vram_{};
  Rgb8Table shown_{};
  FrameColours colours_;
};

std::optional<Moment> moment_of(const char* text) {
  if (!text || !*text) return std::nullopt;
  return parse_moment(text);
}

}  // namespace
}  // namespace talvemor

using namespace talvemor;

extern "C" {

// Records the show from `start` to `end` (moments as --start-at takes them;
// null or "": the show's start, its end) at width x height (even), sharp or
// with the monitor's look (`look` 1). Returns 0 once the last frame is
// handed over, 1 after a run-time error (its report handed to the page),
// 2 when the stretch cannot be recorded (the page told why).
EMSCRIPTEN_KEEPALIVE int talvemor_record(int machine, const std::uint32_t* counts, const char* start,
                                         const char* end, int look, int width, int height) {
  const std::optional<ScriptedClock::Counts> frames = page_counts(counts);
  const MachineKind kind = machine == 1 ? MachineKind::Pentium : MachineKind::I486;
  auto refuse = [](const std::string& line) {
    record_refused(line.c_str());
    return 2;
  };
  if (width < 2 || height < 2 || width > 4096 || height > 4096 || width % 2 || height % 2)
    return refuse("size: " + std::to_string(width) + "x" + std::to_string(height) +
                  " cannot be recorded (even sides, 2 to 4096)");
  const std::optional<Moment> from_m = moment_of(start), to_m = moment_of(end);
  if (start && *start && !from_m) return refuse(std::string("start: cannot read ") + start);
  if (end && *end && !to_m) return refuse(std::string("end: cannot read ") + end);

  // Where the stretch lies: the show planned unseen up to its end.
  PlanLimits limits;
  if (to_m) limits.until = *to_m;
  const std::optional<ShowTimeline> t = plan_show(kind, frames, page_file_services(), limits);
  std::optional<StartPoint> from;
  std::uint64_t end_ns = UINT64_MAX;
  if (t) {
    if (from_m) {
      from = locate(*from_m, *t);
      if (!from) return refuse(std::string("start: ") + start + " is past the show's end");
    }
    const std::uint64_t first_ns = from ? from->ns : 0;
    if (to_m) {
      const std::optional<StartPoint> to = locate(*to_m, *t);
      if (!to) return refuse(std::string("end: ") + end + " is past the show's end");
      end_ns = to->ns;
    } else {
      end_ns = t->end_ns;
    }
    if (end_ns <= first_ns)
      return refuse(std::string("end: ") + (end && *end ? end : "the show's end") + " is not after the start, " +
                    time_text(first_ns));
    record_range(static_cast<double>(first_ns) / 1e6, static_cast<double>(end_ns) / 1e6);
  }
  // Else the pictures did not load: the run below says so from its start.

  Adapter adapter;
  PageRecorder recorder(width, height, look == 1, end_ns);
  ShowMachine show_machine(kind, frames, adapter);
  if (from && t) show_machine.driver().start_at(*from);
  show_machine.driver().add_viewer(recorder, false);
  page_forget_last_file();
  bool stopped = false;
  try {
    play_show(show_machine, adapter, page_file_services());
  } catch (const RecordingEnd&) {
    stopped = true;
  } catch (const RunError& e) {
    record_report(report_line(e).c_str(), page_last_file().c_str());
    return 1;
  }
  recorder.finish(stopped);
  return 0;
}

}  // extern "C"
