#!/usr/bin/env python3
"""Runs the commands README.md and docs/*.md give, as written.

Every fenced block whose info string is sh, bash or shell is a set of
commands a reader may type. Each runs as one bash script (stopping at the
first failing line) in a scratch copy of the source tree, whose build/ is
the build folder under test, with HOME a scratch folder, no display and
standard input /dev/null. It must exit 0. The build's CMake files are
brought up to date first, from the build's own folder; a block that still
re-runs CMake through the copy's build/ fails, and the build is configured
again from its own source.

An HTML comment on the line before the fence says more about a block,
invisible where the page is shown:

    <!-- check: slow, creates=show.mp4 -->

  slow               over ~10 s: the ctest label "slow"
  web                needs the page's build and browser tools (label web)
  root               installs into the system: run only as root, sudo
                     dropped where it is missing, one at a time with the
                     package test
  serial             nothing else runs meanwhile (it writes shared files)
  terminal           runs under a pseudo-terminal of 80 x 24
  package=NAME       leaves the Debian package NAME not installed; removed
                     afterwards if the block left it
  serve=URL          a server that runs until Ctrl+C: started, URL and
                     URL's show.wasm must answer, then Ctrl+C must end it.
                     PORT is set to a free port, which replaces URL's
  fresh-build        build/ starts empty instead: the block (or its after=)
                     builds what it needs, as on a fresh clone (label slow)
  after=CMD          CMD runs first, in the same copy: the command the text
                     says the block follows
  syntax=CMD         the line CMD is only read by bash -n (the command is
                     the test run this check is part of)
  creates=PATH       PATH (~ for HOME) exists afterwards
  unchanged=GLOB     files of the copy matching GLOB keep their bytes
  source-unchanged=DIR
                     the block writes DIR of the real source tree (its
                     programs know only that one): its files keep their
                     bytes, and are put back and the check fails if not
  env=NAME=VALUE     runs with NAME set (a shorter run of the same thing)

Usage: doc_commands.py --list SOURCE
       doc_commands.py --run NAME SOURCE BUILD
       doc_commands.py --names SOURCE BUILD
       doc_commands.py --sizes SOURCE SITE
       doc_commands.py --self-test
--list prints one line a block: its test name, then its labels and ctest
properties after '|'. --run exits 0 when the block passes, 77 when it
cannot run here (with the reason), 1 otherwise. --names checks that every
file or folder the text names in `code` (scripts/web-dump.sh, build/talvemor,
hosts/pacing.*) is there: in the source tree, or for build/ in the build.
--sizes checks the page's sizes in docs/web.md against the built page
in SITE, within a tenth. --self-test runs blocks made to fail, each of
which must.
"""
import fcntl
import glob
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
FENCE = re.compile(r"^```(sh|bash|shell)\s*$")
CHECK = re.compile(r"^<!--\s*check:\s*(.*?)\s*-->\s*$")
FLAGS = {"slow", "web", "root", "serial", "terminal", "fresh-build"}
VALUED = {"package", "serve", "after", "syntax", "creates", "unchanged", "source-unchanged", "env"}


class Block:
    def __init__(self, path, line, heading, text, options):
        self.path, self.line, self.heading, self.text = path, line, heading, text
        self.flags = {o for o in options if "=" not in o}
        self.values = {}
        for o in options:
            if "=" in o:
                k, v = o.split("=", 1)
                self.values.setdefault(k, []).append(v)
        self.name = ""

    def where(self):
        return f"{self.path}:{self.line}"


def slug(text):
    return re.sub(r"[^a-z0-9]+", "_", text.lower()).strip("_") or "top"


def doc_files(source):
    files = [os.path.join(source, "README.md")]
    files += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    return [f for f in files if os.path.isfile(f)]


def blocks_of(source):
    found = []
    for f in doc_files(source):
        rel = os.path.relpath(f, source)
        with open(f, encoding="utf-8") as fh:
            lines = fh.read().split("\n")
        heading, i = "", 0
        while i < len(lines):
            line = lines[i]
            if line.startswith("#"):
                heading = line.lstrip("#").strip()
            m = FENCE.match(line)
            if m is None:
                if line.startswith("```"):  # another language: skip it whole
                    i += 1
                    while i < len(lines) and not lines[i].startswith("```"):
                        i += 1
                i += 1
                continue
            options = []
            c = CHECK.match(lines[i - 1]) if i > 0 else None
            if c:
                options = [o.strip() for o in c.group(1).split(",") if o.strip()]
                for o in options:
                    key = o.split("=", 1)[0]
                    if (("=" in o) and key not in VALUED) or (("=" not in o) and o not in FLAGS):
                        raise SystemExit(f"{rel}:{i}: unknown check '{o}'")
            start = i + 1
            i += 1
            body = []
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if i == len(lines):
                raise SystemExit(f"{rel}:{start}: the block is never closed")
            found.append(Block(rel, start, heading, "\n".join(body) + "\n", options))
            i += 1
    # Names: file, heading, and a number where a heading has several.
    counts = {}
    for b in found:
        stem = slug(os.path.splitext(os.path.basename(b.path))[0])
        key = f"{stem}.{slug(b.heading)}"
        counts[key] = counts.get(key, 0) + 1
        b.name = key if counts[key] == 1 else f"{key}_{counts[key]}"
    return found


def list_blocks(source):
    for b in blocks_of(source):
        labels = []
        if b.flags & {"slow", "root", "fresh-build"}:
            labels.append("slow")
        if "web" in b.flags:
            labels.append("web")
        props = []
        if "serial" in b.flags or "source-unchanged" in b.values:
            props.append("serial")
        print(f"{b.name}|{':'.join(labels)}|{':'.join(props)}")


def copy_tree(source, dest):
    """The files a fresh clone has, with what is not committed yet."""
    try:
        out = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                             check=True, capture_output=True).stdout
        names = [n for n in out.decode().split("\0") if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for root, dirs, files in os.walk(source):
            dirs[:] = [d for d in dirs if not d.startswith("build") and d not in (".git", "node_modules")]
            names += [os.path.relpath(os.path.join(root, f), source) for f in files]
    for n in names:
        src = os.path.join(source, n)
        if not os.path.lexists(src):  # deleted, not yet committed
            continue
        dst = os.path.join(dest, n)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst, follow_symlinks=False)


def snapshot(paths):
    return {p: open(p, "rb").read() for p in paths if os.path.isfile(p)}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def answers(url):
    try:
        with urllib.request.urlopen(url, timeout=5) as r:
            return r.status == 200
    except OSError:
        return False


def run_in_pty(script, cwd, env, timeout):
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execve("/bin/bash", ["bash", "-e", script], env)
        finally:
            os._exit(127)
    deadline = time.monotonic() + timeout
    seen = 0
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return None, seen
        r, _, _ = select.select([master], [], [], left)
        if not r:
            continue
        try:
            data = os.read(master, 65536)
        except OSError:  # the child closed the terminal
            break
        if not data:
            break
        seen += len(data)
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return os.waitstatus_to_exitcode(status), seen


def run_block(b, source, build):
    if "root" in b.flags and os.geteuid() != 0:
        print(f"{b.where()}: installs into the system; runs only as root")
        return SKIP
    if "web" in b.flags and not os.path.isdir(os.path.join(source, "build-web", "site")):
        print(f"{b.where()}: needs the page built (scripts/web-build.sh)")
        return SKIP

    scratch = tempfile.mkdtemp(prefix="talvemor-doc-")
    try:
        linked = [] if "fresh-build" in b.flags else [(build, "build")]
        if os.path.isfile(os.path.join(source, "build-web", "CMakeCache.txt")):
            linked.append((os.path.join(source, "build-web"), "build-web"))
        if "fresh-build" not in b.flags:  # the page's build is left to the web tests' fixture
            bring_up_to_date(build)
        code = run_block_in(b, source, build, scratch)
        for folder, name in linked:
            if strayed(folder, scratch, name):
                print(f"{b.where()}: the block re-ran CMake in {name}/ through the scratch copy's link "
                      f"(a make or cpack started from inside it), which wrote the copy's paths into "
                      f"{os.path.realpath(folder)}; configured again from its own source")
                reconfigure(folder, scratch, name)
                code = 1
        return code
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# The copy's build/ is a link to the build under test. CMake, re-run by a
# make started from inside that link, takes its folder from $PWD and so
# writes the copy's paths into the real build: its tests then point into a
# folder that is gone. So the harness re-runs CMake first, from the real
# folder, leaving a block's builds nothing to configure; and a block that
# still configures through the link fails, and the build is put right.
def cache_of(build):
    path = os.path.join(build, "CMakeCache.txt")
    if not os.path.isfile(path):
        return {}
    found = {}
    for line in open(path, encoding="utf-8", errors="replace"):
        m = re.match(r"^(CMAKE_GENERATOR|CMAKE_HOME_DIRECTORY|CMAKE_COMMAND):[A-Z]+=(.*)$", line)
        if m:
            found[m.group(1)] = m.group(2).strip()
    return found


def in_build(build, args):
    real = os.path.realpath(build)
    env = dict(os.environ, PWD=real)
    with open(os.path.join(real, "CMakeFiles", "doc-commands.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # one configure at a time under ctest -j
        return subprocess.run(args, cwd=real, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)


def bring_up_to_date(build):
    cache = cache_of(build)
    if not cache or not os.path.isdir(os.path.join(build, "CMakeFiles")):
        return
    target = "build.ninja" if "Ninja" in cache.get("CMAKE_GENERATOR", "") else "cmake_check_build_system"
    r = in_build(build, [cache.get("CMAKE_COMMAND", "cmake"), "--build", ".", "--target", target])
    if r.returncode != 0:
        print(f"build/: CMake could not bring it up to date:\n{r.stderr}")


def reconfigure(build, scratch, name):
    real = os.path.realpath(build)
    # CMake refuses a cache that says it lives elsewhere: it is told where.
    path = os.path.join(real, "CMakeCache.txt")
    text = open(path, encoding="utf-8", errors="replace").read()
    for mark in {scratch, os.path.realpath(scratch)}:
        text = text.replace(os.path.join(mark, "talvemor", name), real)
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(text)
    cache = cache_of(build)
    r = in_build(build, [cache.get("CMAKE_COMMAND", "cmake"), "-S", cache.get("CMAKE_HOME_DIRECTORY", "."), "-B", real])
    if r.returncode != 0 or strayed(build, scratch, name):
        print(f"{name}/: could not be configured again; configure it anew:\n{r.stderr}")


def strayed(build, scratch, name):
    """Whether CMake wrote the scratch copy's paths into the build."""
    marks = {os.path.join(m, "talvemor", name) for m in (scratch, os.path.realpath(scratch))}
    for rel in ("CMakeCache.txt", "CTestTestfile.cmake", "Makefile", "build.ninja",
                os.path.join("CMakeFiles", "Makefile.cmake")):
        path = os.path.join(build, rel)
        if os.path.isfile(path):
            text = open(path, encoding="utf-8", errors="replace").read()
            if any(m in text for m in marks):
                return True
    return False


def run_block_in(b, source, build, scratch):
    tree = os.path.join(scratch, "talvemor")
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    copy_tree(source, tree)
    if "fresh-build" not in b.flags:
        os.symlink(os.path.abspath(build), os.path.join(tree, "build"))
    if os.path.isdir(os.path.join(source, "build-web")):
        os.symlink(os.path.join(os.path.abspath(source), "build-web"), os.path.join(tree, "build-web"))

    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TALVEMOR_DATA", "SDL_VIDEODRIVER")}
    env["HOME"] = home
    for kv in b.values.get("env", []):
        k, v = kv.split("=", 1)
        env[k] = v

    text = "".join(f"{cmd}\n" for cmd in b.values.get("after", [])) + b.text
    for cmd in b.values.get("syntax", []):
        lines = text.split("\n")
        hits = [i for i, l in enumerate(lines) if l.split("#")[0].strip() == cmd]
        if not hits:
            print(f"{b.where()}: no line '{cmd}' to read")
            return 1
        for i in hits:
            lines[i] = f"bash -n {cmd.split()[0]} && test -x {cmd.split()[0]}"
        text = "\n".join(lines)
    if "root" in b.flags and shutil.which("sudo") is None:
        text = re.sub(r"(^|[;&|(]\s*)sudo\s+", r"\1", text, flags=re.M)
    serve_url = None
    if "serve" in b.values:
        port = free_port()
        env["PORT"] = str(port)
        serve_url = re.sub(r":\d+", f":{port}", b.values["serve"][0], count=1)
    script = os.path.join(scratch, "block.sh")
    with open(script, "w") as fh:
        fh.write(text)

    unchanged = {}
    for g in b.values.get("unchanged", []):
        paths = glob.glob(os.path.join(tree, g))
        if not paths:
            print(f"{b.where()}: nothing matches {g}")
            return 1
        unchanged.update(snapshot(paths))
    source_kept = {}
    for d in b.values.get("source-unchanged", []):
        source_kept.update(snapshot(glob.glob(os.path.join(source, d, "**"), recursive=True)))

    lock = None
    if "root" in b.flags:  # the package test installs the same package
        lock = open("/tmp/talvemor-package-test.lock", "a")
        fcntl.flock(lock, fcntl.LOCK_EX)
    packages = b.values.get("package", [])
    had = {p for p in packages if installed(p)}
    print(f"{b.where()}: running\n{text}", flush=True)
    try:
        ok = execute(b, script, tree, env, serve_url)
    finally:
        for p in packages:
            if installed(p) and p not in had:
                print(f"{b.where()}: the block left {p} installed")
                subprocess.run(["apt-get", "remove", "-y", "-qq", p], stdout=subprocess.DEVNULL)
                ok = False
        if lock:
            lock.close()

    for path, data in unchanged.items():
        now = open(path, "rb").read() if os.path.isfile(path) else None
        if now != data:
            print(f"{b.where()}: {os.path.relpath(path, tree)} changed")
            ok = False
    for path, data in source_kept.items():
        now = open(path, "rb").read() if os.path.isfile(path) else None
        if now != data:
            print(f"{b.where()}: {os.path.relpath(path, source)} changed; put back")
            with open(path, "wb") as fh:
                fh.write(data)
            ok = False
    for c in b.values.get("creates", []):
        p = os.path.join(home, c[2:]) if c.startswith("~/") else os.path.join(tree, c)
        if not os.path.exists(p):
            print(f"{b.where()}: {c} was not made")
            ok = False
    return 0 if ok else 1


def installed(package):
    r = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return "install ok installed" in r.stdout


def execute(b, script, tree, env, serve_url):
    if "terminal" in b.flags:
        code, seen = run_in_pty(script, tree, env, timeout=600)
        if code is None:
            print(f"{b.where()}: still running after 600 s")
            return False
        if seen == 0:
            print(f"{b.where()}: nothing came on the terminal")
        print(f"{b.where()}: exit code {code}, {seen} bytes on the terminal")
        return code == 0 and seen > 0
    if serve_url:
        p = subprocess.Popen(["bash", "-e", script], cwd=tree, env=env, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        try:
            # The first start builds the page; the server answers when it is up.
            deadline = time.monotonic() + 600
            while p.poll() is None and time.monotonic() < deadline and not answers(serve_url):
                time.sleep(0.2)
            up = p.poll() is None and answers(serve_url) and answers(serve_url.rstrip("/") + "/show.wasm")
            print(f"{b.where()}: {serve_url} {'answers' if up else 'does not answer'}")
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGINT)
            try:
                code = p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                print(f"{b.where()}: Ctrl+C did not end it")
                return False
            return up and code in (0, -signal.SIGINT, 130)
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
    code = subprocess.run(["bash", "-e", script], cwd=tree, env=env, stdin=subprocess.DEVNULL).returncode
    print(f"{b.where()}: exit code {code}")
    return code == 0


PATH_SPAN = re.compile(r"`((?:\./|build/|scripts/|tests/|docs/|web/|tools/|runtime/|vga/|display/|effects/|"
                       r"show/|pc/|hosts/|cli/|app/|fuzz/|dat/|bench/|cmake/|packaging/)[^`\s]*)`")


def ignored(source, rel):
    return subprocess.run(["git", "-C", source, "check-ignore", "-q", rel], capture_output=True).returncode == 0


def check_names(source, build):
    missing = []
    for f in doc_files(source):
        rel_doc = os.path.relpath(f, source)
        with open(f, encoding="utf-8") as fh:
            text = fh.read()
        for m in PATH_SPAN.finditer(text):
            path = m.group(1)
            # DIR, NAME, FILE: a place for the reader's own.
            if re.search(r"(^|/)[A-Z][A-Z0-9_]*(/|$)", path) or "…" in path:
                continue
            if path.startswith("build/"):
                if path.endswith("/") and path != "build/":  # made by a run, not by the build
                    continue
                base, rel = build, path[len("build/"):]
            else:
                base, rel = source, path
                # installed by a script when missing; a folder's pattern
                # matches a missing one only when asked with its slash
                if ignored(source, path.rstrip("/")) or ignored(source, path.rstrip("/") + "/"):
                    continue
            full = os.path.join(base, rel)
            if not (glob.glob(full) or glob.glob(full + ".*")):
                missing.append(f"{rel_doc}: {path} is not there")
    for line in missing:
        print(line)
    return 1 if missing else 0


def check_sizes(source, site):
    """Each row of docs/web.md's table of sizes: its files, their bytes and
    gzipped bytes, against the page as built."""
    import gzip
    text = open(os.path.join(source, "docs", "web.md"), encoding="utf-8").read()
    rows = re.findall(r"^\| (.+?) \| ([0-9,]+) \| ([0-9,]+) \|$", text, flags=re.M)
    if not rows:
        print("docs/web.md: no table of sizes")
        return 1
    everything = [os.path.relpath(os.path.join(r, f), site) for r, _, fs in os.walk(site) for f in fs]
    bad = 0
    for what, size, packed in rows:
        if what == "the whole page":
            files = everything
        elif "dat/" in what:
            files = [f for f in everything if f.startswith("dat" + os.sep)]
        else:
            files = re.findall(r"`([^`]+)`", what)
        size, packed = int(size.replace(",", "")), int(packed.replace(",", ""))
        real = sum(os.path.getsize(os.path.join(site, f)) for f in files)
        real_packed = sum(len(gzip.compress(open(os.path.join(site, f), "rb").read(), 9, mtime=0)) for f in files)
        for said, is_ in ((size, real), (packed, real_packed)):
            if abs(said - is_) > is_ / 10:
                print(f"docs/web.md: {what}: says {said:,} bytes, the page has {is_:,}")
                bad += 1
    # README's rounded figures, where it gives them: the page and show.wasm.
    readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    wasm = os.path.join(site, "show.wasm")
    whole = (sum(os.path.getsize(os.path.join(site, f)) for f in everything),
             sum(len(gzip.compress(open(os.path.join(site, f), "rb").read(), 9, mtime=0)) for f in everything))
    part = (os.path.getsize(wasm), len(gzip.compress(open(wasm, "rb").read(), 9, mtime=0)))
    for what, pattern, real in (("the page", r"holds ([0-9]+) KB \(([0-9]+) KB\s+gzipped\)", whole),
                                ("show.wasm", r"`show.wasm` ([0-9]+) KB \(([0-9]+) KB\s+gzipped\)", part)):
        found = re.findall(pattern, readme)
        for said in found:
            for kb, is_ in zip(said, real):
                if abs(int(kb) * 1000 - is_) > is_ / 10:
                    print(f"README.md: {what}: says {kb} KB, the page has {is_:,} bytes")
                    bad += 1
    return 1 if bad else 0


SELF_TEST = {
    # name: (README text, files of the tree)
    "a failing line": ("```sh\ntrue\nfalse\ntrue\n```\n", {}),
    "a file that must stay": ("<!-- check: unchanged=f.txt -->\n```sh\necho b > f.txt\n```\n", {"f.txt": "a\n"}),
    "a file not made": ("<!-- check: creates=made.txt -->\n```sh\ntrue\n```\n", {}),
    "a file not made in HOME": ("<!-- check: creates=~/made.txt -->\n```sh\ntouch made.txt\n```\n", {}),
    "a script that does not parse": ("<!-- check: syntax=./t.sh -->\n```sh\n./t.sh\n```\n", {"t.sh": "if then\n"}),
    "a failure on the terminal": ("<!-- check: terminal -->\n```sh\ntty\nexit 3\n```\n", {}),
    "a command that needs input": ("```sh\nread line\n```\n", {}),
    "a server that never answers": ("<!-- check: serve=http://localhost:8000/ -->\n```sh\nexit 0\n```\n", {}),
}


def self_test():
    bad = 0
    for what, (readme, files) in SELF_TEST.items():
        with tempfile.TemporaryDirectory(prefix="talvemor-doc-self-") as t:
            with open(os.path.join(t, "README.md"), "w") as fh:
                fh.write("# Test\n\n" + readme)
            for n, content in files.items():
                with open(os.path.join(t, n), "w") as fh:
                    fh.write(content)
                os.chmod(os.path.join(t, n), 0o755)
            os.mkdir(os.path.join(t, "b"))
            (block,) = blocks_of(t)
            with open(os.devnull, "w") as quiet:
                saved = os.dup(1), os.dup(2)
                os.dup2(quiet.fileno(), 1)
                os.dup2(quiet.fileno(), 2)
                try:
                    code = run_block(block, t, os.path.join(t, "b"))
                finally:
                    sys.stdout.flush()
                    os.dup2(saved[0], 1)
                    os.dup2(saved[1], 2)
            if code != 1:
                print(f"{what}: passed, exit {code}")
                bad += 1
    with tempfile.TemporaryDirectory(prefix="talvemor-doc-self-") as t:
        with open(os.path.join(t, "README.md"), "w") as fh:
            fh.write("# Test\n\n```sh\ntrue\n```\n")
        (block,) = blocks_of(t)
        os.mkdir(os.path.join(t, "b"))
        if run_block(block, t, os.path.join(t, "b")) != 0:
            print("a block that passes: failed")
            bad += 1
    for text, why in (("<!-- check: bogus -->\n```sh\ntrue\n```\n", "an unknown check"),
                      ("```sh\ntrue\n", "a block never closed")):
        with tempfile.TemporaryDirectory(prefix="talvemor-doc-self-") as t:
            with open(os.path.join(t, "README.md"), "w") as fh:
                fh.write(text)
            try:
                blocks_of(t)
                print(f"{why}: read without complaint")
                bad += 1
            except SystemExit:
                pass
    bad += self_test_build()

    def names_quietly(t):
        """check_names on a folder t (with an empty build folder t/b), its
        report kept off standard output."""
        os.mkdir(os.path.join(t, "b"))
        with open(os.devnull, "w") as quiet:
            saved = os.dup(1)
            os.dup2(quiet.fileno(), 1)
            try:
                return check_names(t, os.path.join(t, "b"))
            finally:
                sys.stdout.flush()
                os.dup2(saved, 1)

    with tempfile.TemporaryDirectory(prefix="talvemor-doc-self-") as t:
        with open(os.path.join(t, "README.md"), "w") as fh:
            fh.write("Run `scripts/gone.sh`, then `build/gone`; `tools/DIR/x` is yours.\n")
        code = names_quietly(t)
        if code != 1:
            print("names that are not there: passed")
            bad += 1
    with tempfile.TemporaryDirectory(prefix="talvemor-doc-self-") as t:
        subprocess.run(["git", "init", "-q", t], check=True)
        with open(os.path.join(t, ".gitignore"), "w") as fh:
            fh.write("/tools/cache/\n")
        with open(os.path.join(t, "README.md"), "w") as fh:
            fh.write("A script fills `tools/cache` when it is missing.\n")
        code = names_quietly(t)
        if code != 0:
            print("an ignored folder not there yet: counted missing")
            bad += 1
    print("the runner fails every block made to fail" if not bad else f"{bad} faults went unseen")
    return 1 if bad else 0


# A block that builds inside build/ after a file CMake depends on changed,
# and one that configures there itself: each against a throwaway build,
# which must name only its own folders afterwards (the one that configures
# fails, and the build is put right).
BUILD_CASES = {
    "a make inside build/ after the docs changed": ("cd build && make", 0),
    "a block that configures through build/": ("cd build && cmake .", 1),
}
FIXTURE_CMAKE = """cmake_minimum_required(VERSION 3.16)
project(fixture NONE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/README.md)
enable_testing()
add_test(NAME here COMMAND test -d ${CMAKE_CURRENT_BINARY_DIR})
"""


def self_test_build():
    bad = 0
    for what, (command, expected) in BUILD_CASES.items():
        with tempfile.TemporaryDirectory(prefix="fixture-source-") as t, \
                tempfile.TemporaryDirectory(prefix="fixture-build-") as build:
            with open(os.path.join(t, "CMakeLists.txt"), "w") as fh:
                fh.write(FIXTURE_CMAKE)
            with open(os.path.join(t, "README.md"), "w") as fh:
                fh.write(f"# Test\n\n```sh\n{command}\n```\n")
            subprocess.run(["cmake", "-S", t, "-B", build], check=True, stdout=subprocess.DEVNULL)
            # What configure wrote is older than the doc it depends on.
            earlier = time.time() - 60
            for root, _, files in os.walk(build):
                for f in files:
                    os.utime(os.path.join(root, f), (earlier, earlier))
            (block,) = blocks_of(t)
            with open(os.devnull, "w") as quiet:
                saved = os.dup(1), os.dup(2)
                os.dup2(quiet.fileno(), 1)
                os.dup2(quiet.fileno(), 2)
                try:
                    code = run_block(block, t, build)
                finally:
                    sys.stdout.flush()
                    os.dup2(saved[0], 1)
                    os.dup2(saved[1], 2)
            tests = open(os.path.join(build, "CTestTestfile.cmake")).read()
            own = os.path.realpath(build)
            if code != expected:
                print(f"{what}: exit {code}, not {expected}")
                bad += 1
            if "talvemor-doc-" in tests or own not in tests:
                print(f"{what}: the build's tests name the scratch copy:\n{tests}")
                bad += 1
            if cache_of(build).get("CMAKE_HOME_DIRECTORY") != os.path.realpath(t):
                print(f"{what}: the build's cache names another source")
                bad += 1
    return bad


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) == 4 and argv[1] == "--sizes":
        return check_sizes(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "--names":
        return check_names(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == "--list":
        list_blocks(argv[2])
        return 0
    if len(argv) == 5 and argv[1] == "--run":
        name, source, build = argv[2:]
        for b in blocks_of(source):
            if b.name == name:
                return run_block(b, source, build)
        print(f"no block named {name}; re-run cmake")
        return 1
    print(__doc__.split("Usage:")[1].split("--list prints")[0].strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
