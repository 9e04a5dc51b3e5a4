#pragma once
// Whole-file reads and all-or-nothing writes for the picture tools.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace talvemor::pictool {

// Throws Error ("cannot read PATH: reason").
std::vector<std::uint8_t> read_file(const std::string& path);

// Writes a temporary file beside `path` and renames it over `path` only
// when every byte is on disk, so a failure never leaves a partial file and
// never touches an existing one. Throws Error.
void write_file_atomic(const std::string& path, std::span<const std::uint8_t> bytes);

// Creates a folder and its parents; throws Error.
void make_folders(const std::string& dir);

}  // namespace talvemor::pictool
