// The Debian package: made by cpack, installed with apt, played from /tmp,
// removed without a trace. It changes the machine it runs on, so it holds
// a lock for its whole run and always removes what it installed.
#include <gtest/gtest.h>
#include <sys/file.h>

#include "tests/install/install_support.hpp"
#include "tests/support/stages.hpp"

using namespace talvemor::install_test;

namespace {

// Builds the .deb with cpack, reads its control fields and file list, then installs it with apt,
// plays and records with the installed program, removes it and checks that its files are gone. A
// file lock lets one such test at a time change the system. A marker file tells a package this
// test installed from one a user installed, and a scope guard removes the package on an early
// exit. Taking the lock, looking for an installed copy, arming the guard, writing the marker and
// installing must happen in this order.
const fs::path kBuild = TALVEMOR_BUILD_DIR;
const fs::path kSource = TALVEMOR_SOURCE_DIR;

// Keeps debconf from stopping to ask questions that nobody would answer.
Env apt_env() {
  Env e;
  e.set["DEBIAN_FRONTEND"] = "noninteractive";
  return e;
}

// The exit code is not enough: dpkg-query also succeeds for a removed package whose configuration
// files remain, with the status "config-files".
bool installed(const std::string& package) {
  Result r = run({"dpkg-query", "-W", "-f=${db:Status-Status}", package}, "/");
  return r.code == 0 && r.out == "installed";
}

// apt waits up to 600 seconds for another holder of the dpkg lock, so the time limit is raised
// from run's default of 60.
Result remove_package() {
  return run({"apt-get", "-o", "DPkg::Lock::Timeout=600", "remove", "-y", "-qq", "talvemor"}, "/", apt_env(),
             std::chrono::seconds(600));
}

// Says that this test installed the package, until it is removed again: a
// run killed in between leaves it, and the next run then removes the
// package instead of taking it for one a user installed.
const fs::path kMarker = "/var/tmp/talvemor-package-test.installed";

// Removes the package at the end of the test whatever happened in it.
struct Removal {
  bool armed = false;
  ~Removal() {
    // The marker goes only when the removal worked. Otherwise it stays, and the next run knows
    // that it may remove the package.
    if (armed && remove_package().code == 0) fs::remove(kMarker);
  }
};

TEST(DebianPackage, BuildsInstallsPlaysFromTmpAndRemovesCleanly) {
  if (TALVEMOR_SANITIZED) GTEST_SKIP() << "a sanitizer build is not packaged: the release build's tests do it";
  if (::geteuid() != 0) GTEST_SKIP() << "installing a package needs root (CI runs as root)";
  for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-query", "apt-get", "dpkg-shlibdeps", "file"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not here: dpkg cannot run (Debian packages dpkg-dev, apt, file)";

  TempDir out("package");
  Result made = run({TALVEMOR_CPACK, "-G", "DEB", "--config", (kBuild / "CPackConfig.cmake").string(), "-B",
                     out.path().string()},
                    kBuild, {}, std::chrono::seconds(300));
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  fs::path deb;
  // cpack leaves other things in its folder as well, so the package is picked by extension and by
  // the "talvemor_" its file name starts with.
  for (auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb" && e.path().filename().string().rfind("talvemor_", 0) == 0) deb = e.path();
  ASSERT_FALSE(deb.empty()) << made.out;

  // Its dependencies come from the libraries the programs link.
  Result depends = run({"dpkg-deb", "-f", deb.string(), "Depends"}, out.path());
  for (const char* lib : {"libc6", "libpng16-16", "libsdl2-2.0-0", "libavcodec", "libfreetype6"})
    EXPECT_NE(depends.out.find(lib), std::string::npos) << lib << " not in: " << depends.out;
  Result description = run({"dpkg-deb", "-f", deb.string(), "Description"}, out.path());
  EXPECT_EQ(description.out.rfind("faithful port of a 1990s VGA graphics show\n TALVEMOR plays a VGA graphics show", 0), 0u)
      << description.out;
  EXPECT_EQ(description.out.find(';'), std::string::npos) << description.out;
  Result contents = run({"dpkg-deb", "-c", deb.string()}, out.path());
  // The line end added to each name makes it match at the end of a listing line; without it
  // ./usr/bin/talvemor would be found in ./usr/bin/talvemor-pic.
  for (const char* f : {"./usr/bin/talvemor", "./usr/bin/talvemor-pic", "./usr/bin/talvemor-flash", "./usr/bin/talvemor-make-pictures",
                        "./usr/share/talvemor/dat/pic.dat", "./usr/share/man/man6/talvemor.6.gz",
                        "./usr/share/man/man1/talvemor-pic.1.gz", "./usr/share/bash-completion/completions/talvemor",
                        "./usr/share/zsh/vendor-completions/_talvemor", "./usr/share/applications/talvemor.desktop",
                        "./usr/share/metainfo/talvemor.metainfo.xml",
                        "./usr/share/icons/hicolor/256x256/apps/talvemor.png"})
    EXPECT_NE(contents.out.find(std::string(f) + "\n"), std::string::npos) << f;
#if TALVEMOR_HOST_PLUGINS
  for (const char* plugin : {"talvemor-window.so", "talvemor-recorder.so"}) {
    std::string f = std::string("./usr/") + TALVEMOR_PLUGIN_DIR + "/" + plugin + "\n";
    EXPECT_NE(contents.out.find(f), std::string::npos) << f;
  }
#endif

  // One package test on this machine at a time.
  int lock = ::open("/tmp/talvemor-package-test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  // Waits until another run has finished instead of failing.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Closing the descriptor releases the lock. This guard stands before `removal` because locals
  // are destroyed in reverse order, so the package is removed while the lock is still held.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (installed("talvemor")) {
    if (!fs::exists(kMarker)) GTEST_SKIP() << "talvemor is installed on this machine: not touching it";
    Result left = remove_package();
    ASSERT_EQ(left.code, 0) << "removing what a killed run left: " << left.out << left.err;
  }

  Removal removal;
  // Armed before apt runs, so that an install that fails halfway is cleaned up too.
  removal.armed = true;
  // Written before the install: a run killed during it then leaves the marker beside whatever apt
  // had done.
  std::ofstream(kMarker) << "installed by the package test of " << kBuild.string() << "\n";
  Result inst = run({"apt-get", "-o", "DPkg::Lock::Timeout=600", "install", "-y", "-qq", deb.string()}, "/", apt_env(),
                    std::chrono::seconds(600));
  ASSERT_EQ(inst.code, 0) << inst.out << inst.err;
  ASSERT_TRUE(installed("talvemor"));
  // Asked for now, since dpkg no longer knows the list once the package is removed.
  std::vector<std::string> files = talvemor::test::lines_of(run({"dpkg-query", "-L", "talvemor"}, "/").out);

  // Played by name from a folder of /tmp, it gives the build's frames.
  TempDir ref("reference"), tmp("tmp");
  const std::vector<std::string> show = {"--frames", "2,2,2,2,2,2,2", "--dump"};
  std::vector<std::string> args = {TALVEMOR_BINARY};
  args.insert(args.end(), show.begin(), show.end());
  args.push_back((ref.path() / "out").string());
  ASSERT_EQ(run(args, kSource).code, 0);
  args[0] = "talvemor";
  // Relative, so the dumps land in the run's current folder, `tmp`.
  args.back() = "out";
  Env path;
  path.set["PATH"] = "/usr/bin:/bin";
  Result played = run(args, tmp.path(), path);
  ASSERT_EQ(played.code, 0) << played.out << played.err;
  for (const std::string& s : talvemor::test::stage_files())
    EXPECT_EQ(fingerprint(slurp(tmp.path() / "out" / (s + ".png"))), fingerprint(slurp(ref.path() / "out" / (s + ".png"))))
        << s;
  // And records, through its plugin.
  Result recorded = run({"talvemor", "--frames", "1,1,1,1,1,1,1", "--record", "out.mkv", "--size", "320x200"},
                        tmp.path(), path);
  EXPECT_EQ(recorded.code, 0) << recorded.out << recorded.err;
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "out.mkv"));
  if (have("man")) {
    Result page = run({"man", "-w", "talvemor"}, tmp.path(), path);
    EXPECT_EQ(page.out.rfind("/usr/share/man/man6/talvemor.6.gz", 0), 0u) << page.out << page.err;
  }

  // Removed here and not left to the guard, so the result can be checked. If it fails, the guard
  // is still armed and tries once more.
  Result removed = remove_package();
  ASSERT_EQ(removed.code, 0) << removed.out << removed.err;
  removal.armed = false;
  fs::remove(kMarker);
  EXPECT_FALSE(installed("talvemor"));
  Result status = run({"dpkg-query", "-W", "-f=${db:Status-Status}", "talvemor"}, "/");
  // A leftover "config-files" status would fail here, though installed() already says false for
  // it.
  EXPECT_TRUE(status.code != 0 || status.out == "not-installed") << "left: " << status.out;
  for (const std::string& f : files)
    if (!fs::is_directory(f)) {
      // Directories are passed over because a package lists shared ones such as /usr/bin.
      // symlink_status does not follow links, so a link whose target is gone still counts as left
      // behind.
      EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f << " left behind";
    }
  // The package's own folder needs its own check, since the loop above skips directories.
  EXPECT_FALSE(fs::exists("/usr/share/talvemor"));
#if TALVEMOR_HOST_PLUGINS
  EXPECT_FALSE(fs::exists(fs::path("/usr") / TALVEMOR_PLUGIN_DIR));
#endif
}

}  // namespace
