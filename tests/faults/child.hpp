#pragma once
// Hostile runs of the built programs: a sandbox with the run folder (the
// test pictures in dat/) beside a folder that must never be touched, and a
// child process whose limits, signals and standard streams the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::faults {

namespace fs = std::filesystem;

using test::Child;
using test::eventually;
using test::lines_of;
using test::Outcome;
using test::slurp;

inline std::string flat(std::string name) {
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

// BASE/run is where the program runs (dat/ holds the test pictures);
// BASE/outside holds a file no run may change.
struct Sandbox {
  test::TempDir tmp;
  fs::path base, run, outside;
  static constexpr const char* kVictimText = "not yours\n";

  explicit Sandbox(const std::string& name) : tmp("faults-" + flat(name)), base(tmp.path()) {
    run = base / "run";
    outside = base / "outside";
    fs::create_directories(run);
    fs::create_directories(outside);
    test::copy_test_pictures(run);
    std::ofstream(outside / "victim") << kVictimText;
    // A run as another user (the unreadable folder case) must get in.
    fs::permissions(base, fs::perms::all);
    fs::permissions(run, fs::perms::all);
  }

  // Files in the run folder (not dat/ nor the captured output), sorted.
  std::vector<std::string> files() const { return list(run); }
  static std::vector<std::string> list(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (n != "dat" && n != ".out" && n != ".err") out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every temporary file left anywhere in the sandbox.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(base, fs::directory_options::skip_permission_denied, ec)) {
      std::string n = e.path().filename().string();
      if (n.find(".part") != std::string::npos) out.push_back(e.path().string());
    }
    return out;
  }
  // The folder outside is as it was made.
  bool outside_untouched() const {
    return list(outside) == std::vector<std::string>{"victim"} && fs::is_regular_file(fs::symlink_status(outside / "victim")) &&
           slurp(outside / "victim") == kVictimText;
  }
};

// The built program unless another is named.
struct Launch : test::Launch {
  Launch(std::vector<std::string> a = {}) : test::Launch(TALVEMOR_BINARY, std::move(a)) {}
  Launch& program(std::string binary) {
    test::Launch::program = std::move(binary);
    return *this;
  }
};

// A sandbox for each case, and what every case must leave behind.
struct SandboxTest : ::testing::Test {
  Sandbox box{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  void TearDown() override {
    EXPECT_EQ(box.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(box.outside_untouched());
  }
  bool part_file_in(const fs::path& dir) {
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".part") != std::string::npos) return true;
    return false;
  }
};

}  // namespace talvemor::faults
