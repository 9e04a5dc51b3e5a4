// ensure_packages (scripts/lib/packages.sh) against stand-ins for dpkg,
// dpkg-query, apt-get, sudo and id that write down how they were called:
// what it asks apt to do, and when it asks nothing at all.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace talvemor::test {
namespace {

void write_tool(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

void write_lines(const fs::path& path, const std::vector<std::string>& lines) {
  std::ofstream f(path);
  for (const std::string& l : lines) f << l << "\n";
}

// A machine of architecture amd64 with the given packages installed and
// foreign architectures known; every call that changes it goes to `log`.
void make_stand_ins(const fs::path& dir) {
  fs::create_directories(dir / "bin");
  // The empty loop leaves p holding the last argument, taken as the package whatever options come
  // before it. grep -x compares whole lines, so asking for make does not match an installed cmake;
  // an absent package gives exit code 1 and no output.
  write_tool(dir / "bin/dpkg-query",
             "for p; do :; done\n"
             "grep -qx \"$p\" \"$FAKE/installed\" || exit 1\n"
             "printf 'install ok installed'\n");
  // Adding an architecture also appends it to the foreign list, so a later query in the same run
  // sees it.
  write_tool(dir / "bin/dpkg",
             "case \"$1\" in\n"
             "  --print-architecture) echo amd64 ;;\n"
             "  --print-foreign-architectures) cat \"$FAKE/foreign\" ;;\n"
             "  --add-architecture) echo \"dpkg $*\" >>\"$FAKE/log\"; echo \"$2\" >>\"$FAKE/foreign\" ;;\n"
             "  *) exit 9 ;;\n"
             "esac\n");
  write_tool(dir / "bin/apt-get", "echo \"apt-get $* (frontend ${DEBIAN_FRONTEND:-unset})\" >>\"$FAKE/log\"\n");
  // sudo logs its own line before exec, so a command run through it shows as two entries, sudo
  // first.
  write_tool(dir / "bin/sudo", "echo sudo >>\"$FAKE/log\"\nexec \"$@\"\n");
  write_tool(dir / "bin/id", "echo \"$FAKE_UID\"\n");
}

// The cases fill this by position: swapping installed and foreign would still compile, as both are
// lists of strings.
struct InstallCase {
  const char* name;
  std::vector<std::string> installed, foreign;
  const char* uid;
  std::vector<std::string> wanted;
  std::vector<std::string> calls;  // as the stand-ins wrote them down
  const char* says;                // standard error
};

void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class EnsurePackages : public ::testing::TestWithParam<InstallCase> {};

TEST_P(EnsurePackages, AsksAptForWhatIsMissing) {
  const InstallCase& c = GetParam();
  TempDir dir("packages");
  make_stand_ins(dir.path());
  write_lines(dir.path() / "installed", c.installed);
  write_lines(dir.path() / "foreign", c.foreign);
  // With bash -c, the first argument after the script becomes $0, here the library to source; the
  // wanted packages follow as "$@". The word demo is the caller's name that the expected messages
  // start with.
  std::vector<std::string> args = {"-c", "set -euo pipefail; . \"$0\"; ensure_packages demo \"$@\"",
                                   (source_dir() / "scripts/lib/packages.sh").string()};
  args.insert(args.end(), c.wanted.begin(), c.wanted.end());
  Outcome r = run(Launch("/bin/bash", args)
                      .in(dir.path())
                      .env("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin")
                      .env("FAKE", dir.path().string())
                      .env("FAKE_UID", c.uid)
                      .without("DEBIAN_FRONTEND"));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, c.says);
  EXPECT_EQ(lines_of(slurp(dir.path() / "log")), c.calls);
}

const std::string kUpdate = "apt-get -o DPkg::Lock::Timeout=600 update -qq (frontend noninteractive)";
std::string install(const std::string& packages) {
  return "apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends " + packages +
         " (frontend noninteractive)";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnsurePackages,
    ::testing::Values(
        InstallCase{"all_there", {"cmake", "make"}, {}, "0", {"cmake", "make"}, {}, ""},
        InstallCase{"one_missing", {"cmake"}, {}, "0", {"cmake", "make", "zsh"}, {kUpdate, install("make zsh")},
                    "demo: installing make zsh\n"},
        InstallCase{"not_root_through_sudo", {}, {}, "1000", {"make"}, {"sudo", kUpdate, "sudo", install("make")},
                    "demo: installing make\n"},
        InstallCase{"new_foreign_architecture_added_once",
                    {"cmake"},
                    {},
                    "0",
                    {"cmake", "libpng-dev:arm64", "zlib1g-dev:arm64"},
                    {"dpkg --add-architecture arm64", kUpdate, install("libpng-dev:arm64 zlib1g-dev:arm64")},
                    "demo: installing libpng-dev:arm64 zlib1g-dev:arm64\n"},
        InstallCase{"known_foreign_architecture",
                    {},
                    {"arm64"},
                    "0",
                    {"zlib1g-dev:arm64"},
                    {kUpdate, install("zlib1g-dev:arm64")},
                    "demo: installing zlib1g-dev:arm64\n"},
        InstallCase{"native_architecture_named", {}, {}, "0", {"zlib1g-dev:amd64"}, {kUpdate, install("zlib1g-dev:amd64")},
                    "demo: installing zlib1g-dev:amd64\n"},
        InstallCase{"foreign_package_installed", {"zlib1g-dev:arm64"}, {"arm64"}, "0", {"zlib1g-dev:arm64"}, {}, ""}),
    [](const ::testing::TestParamInfo<InstallCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace talvemor::test
