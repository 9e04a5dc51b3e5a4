/*
 * Formats a RunError as the report line and holds the one shared NullMeter.
 */
#include "runtime/error.hpp"

#include <cstdio>

#include "runtime/meter.hpp"

namespace talvemor {

std::string report_line(const RunError& e) {
  // Nine characters and the terminator: kLoadPicture prints as 0000:0360.
  char addr[16];
  std::snprintf(addr, sizeof addr, "%04X:%04X", e.where().segment, e.where().offset);
  std::string line = "\r\n";
  line += e.what();
  line += " in module TALVEMOR at address ";
  line += addr;
  line += "\r\n";
  return line;
}

NullMeter& null_meter() {
  static NullMeter m;
  return m;
}

}  // namespace talvemor
