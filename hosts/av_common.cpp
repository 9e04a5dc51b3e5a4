/*
 * Keeps FFmpeg's latest error line in one process-wide string, which the log callback overwrites
 * and check() takes to explain a failed call; until quiet_ffmpeg() has run, nothing fills it.
 */
#include "hosts/av_common.hpp"

#include <cstdarg>
#include <mutex>

namespace talvemor {

namespace {

std::mutex g_log_mutex;
std::string g_last_error;

void keep_errors(void* avcl, int level, const char* fmt, va_list vl) {
  // FFmpeg's levels fall as severity rises, so fatal and panic lines pass too.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  // Zero leaves out the "[name @ address]" prefix.
  int prefix = 0;
  av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::lock_guard lock(g_log_mutex);
  g_last_error = text;
}

std::string last_ffmpeg_error() {
  std::lock_guard lock(g_log_mutex);
  std::string e = g_last_error;
  // Taken once, so a later failure cannot repeat this detail.
  g_last_error.clear();
  return e;
}

}  // namespace

void quiet_ffmpeg() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(keep_errors); });
  std::lock_guard lock(g_log_mutex);
  // Runs on every call, unlike the installation: errors left from earlier work are dropped.
  g_last_error.clear();
}

void check(int err, const char* step) {
  if (err >= 0) return;
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  std::string detail = last_ffmpeg_error();
  throw RecordFault(std::string(step) + ": " + text + (detail.empty() ? "" : " (" + detail + ")"));
}

FramePtr new_frame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw RecordFault("out of memory");
  return f;
}

PacketPtr new_packet() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw RecordFault("out of memory");
  return p;
}

}  // namespace talvemor
