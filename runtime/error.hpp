#pragma once
// Run-time errors: every failing step of the show raises one, and the show
// ends with the run-time error report (message, module, address).
#include <cstdint>
#include <stdexcept>
#include <cstddef>
#include <string>
#include <string_view>

namespace talvemor {

// A failing place, printed as SSSS:OOOO in the report.
struct Address {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// Message texts of the run-time errors, exactly as the report prints them.
namespace msg {
inline constexpr const char* kOverflow = "Overflow";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kIllegalFunctionCall = "Illegal function call";
inline constexpr const char* kOutOfMemory = "Out of memory";
inline constexpr const char* kSubscriptOutOfRange = "Subscript out of range";
inline constexpr const char* kDuplicateDefinition = "Duplicate definition";
inline constexpr const char* kBadFileName = "Bad file name";
inline constexpr const char* kPathNotFound = "Path not found";
inline constexpr const char* kFileNotFound = "File not found";
inline constexpr const char* kPermissionDenied = "Permission denied";
inline constexpr const char* kPathFileAccessError = "Path/File access error";
inline constexpr const char* kBadFileMode = "Bad file mode";
inline constexpr const char* kDiskNotReady = "Disk not ready";
inline constexpr const char* kDiskMediaError = "Disk-media error";
inline constexpr const char* kDeviceIoError = "Device I/O error";
inline constexpr const char* kUnprintable = "Unprintable error";
}  // namespace msg

// Where each kind of operation fails; the numbers only have to tell the
// places apart in a report.
namespace at {
inline constexpr Address kNumeric{0x0000, 0x0010};
inline constexpr Address kArrays{0x0000, 0x0120};
inline constexpr Address kCapture{0x0000, 0x0230};
inline constexpr Address kPlace{0x0000, 0x0240};
inline constexpr Address kFloodFill{0x0000, 0x0250};
inline constexpr Address kLoadPicture{0x0000, 0x0360};
inline constexpr Address kFloorFrame{0x0000, 0x0470};
inline constexpr Address kShow{0x0000, 0x0580};
}  // namespace at

class RunError : public std::runtime_error {
 public:
  RunError(const char* message, Address where)
      : std::runtime_error(message ? message : msg::kUnprintable), where_(where) {}
  Address where() const { return where_; }

 private:
  Address where_;
};

// The whole report line: CR LF, message, " in module TALVEMOR at address
// SSSS:OOOO", CR LF.
std::string report_line(const RunError& e);

// The same line made in place, without allocating, so that it still comes
// out when memory has run out (a message too long for it is cut short).
struct ReportText {
  char text[128];
  std::size_t size = 0;
  std::string_view view() const { return {text, size}; }
};
ReportText report_text(const RunError& e) noexcept;

}  // namespace talvemor
