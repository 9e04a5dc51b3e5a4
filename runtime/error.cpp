/*
 * Assembles the error report in a fixed buffer, so that only the std::string form allocates, and
 * holds the shared do-nothing meter.
 */
#include "runtime/error.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/meter.hpp"

namespace talvemor {

ReportText report_text(const RunError& e) noexcept {
  static constexpr std::string_view kModule = " in module TALVEMOR at address ";
  static constexpr std::size_t kTail = kModule.size() + 9 + 2;  // SSSS:OOOO CR LF
  ReportText r;
  // `room` is an end position in the buffer, not a length; below r.size the subtraction would
  // wrap.
  auto put = [&r](std::string_view s, std::size_t room) {
    const std::size_t n = std::min(s.size(), room - r.size);
    std::memcpy(r.text + r.size, s.data(), n);
    r.size += n;
  };
  auto hex = [&put](std::uint16_t v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char d[4] = {kDigits[v >> 12], kDigits[(v >> 8) & 15], kDigits[(v >> 4) & 15], kDigits[v & 15]};
    put({d, 4}, sizeof r.text);
  };
  put("\r\n", sizeof r.text);
  // The message ends by 128 - 42 = 86, at most 84 characters after the CR LF, so the address
  // always fits.
  put(e.what(), sizeof r.text - kTail);
  put(kModule, sizeof r.text);
  hex(e.where().segment);
  put(":", sizeof r.text);
  hex(e.where().offset);
  put("\r\n", sizeof r.text);
  return r;
}

std::string report_line(const RunError& e) { return std::string(report_text(e).view()); }

NullMeter& null_meter() {
  static NullMeter m;
  return m;
}

}  // namespace talvemor
