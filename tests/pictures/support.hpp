#pragma once
// Helpers for the picture tests: running the tools, reading the committed
// pictures, writing test PNGs.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::test {

using Result = Outcome;

// Runs a program with arguments (no shell), capturing its output.
Result run(const std::string& program, const std::vector<std::string>& args);

std::vector<std::uint8_t> read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The data bytes of a committed picture file dat/<name>.
std::vector<std::uint8_t> committed_data(const std::string& name);
std::string committed_path(const std::string& name);

// An 8-bit greyscale PNG, or an RGB one (for the errors).
void write_grey_png(const std::string& path, int w, int h, const std::vector<std::uint8_t>& pixels, int bit_depth = 8);
void write_rgb_png(const std::string& path, int w, int h);

}  // namespace talvemor::test
