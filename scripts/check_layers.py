#!/usr/bin/env python3
"""Checks that no include runs upward through the layers of the program.

Bottom up: runtime, vga (the adapter), display, effects, show, pc (files,
time of day, console, signals, machines), hosts, cli (what the programs
share about their command lines), and on top app and tools. Each folder is
one layer: a file may include its own folder and those below it; app and
tools do not include each other. The core (runtime, vga, display, effects,
show and pc's machines) includes no POSIX header, so it builds for any
C++20 target.

    check_layers.py ROOT       check the sources under ROOT; exit 1 on a breach
    check_layers.py --self-test
"""
import os
import re
import sys
import tempfile

# Layer of a file, by its path from the root; None: not checked (tests,
# benchmarks and anything new, which may include what they like).
def layer_of(path):
    top = path.split("/")[0]
    return top if top in RANK else None


RANK = {
    "runtime": 0,
    "vga": 1,
    "display": 2,
    "effects": 3,
    "show": 4,
    "pc": 5,
    "hosts": 6,
    "cli": 7,
    "app": 8,
    "tools": 8,
}

CORE_FILES = re.compile(r"^(runtime|vga|display|effects|show)/|^pc/machine\.")
POSIX = re.compile(r"^(unistd|fcntl|termios|poll|dirent|pthread|signal|dlfcn)\.h$|^sys/")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCES = (".cpp", ".hpp", ".h", ".cc")


def breaches(root):
    found = []
    tops = sorted(RANK)
    walk = [w for top in tops for w in os.walk(os.path.join(root, top))]
    for dirpath, dirnames, filenames in sorted(walk):
        for f in sorted(filenames):
            if not f.endswith(SOURCES):
                continue
            full = os.path.join(dirpath, f)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            layer = layer_of(rel)
            if layer is None:
                continue
            with open(full, encoding="utf-8", errors="replace") as text:
                for n, line in enumerate(text, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, target = m.groups()
                    where = f"{rel}:{n}"
                    if kind == "<":
                        if CORE_FILES.match(rel) and POSIX.match(target):
                            found.append(f"{where}: the core includes the POSIX header <{target}>")
                        continue
                    to = layer_of(target)
                    if to is None:
                        top = target.split("/")[0]
                        if "/" in target and os.path.isdir(os.path.join(root, top)):
                            found.append(f"{where}: {layer} includes \"{target}\" from {top}/, which is no layer")
                        continue
                    if RANK[to] > RANK[layer] or (RANK[to] == RANK[layer] and to != layer):
                        found.append(f"{where}: {layer} includes \"{target}\" of {to}, above it")
    return found


def self_test():
    # Each case: files to make, and the breaches (file:line) expected.
    cases = [
        ({"display/a.hpp": '#include "runtime/x.hpp"\n#include "vga/adapter.hpp"\n'}, []),
        ({"vga/adapter.hpp": '#include "display/screen.hpp"\n'}, ["vga/adapter.hpp:1"]),
        ({"vga/adapter.cpp": '#include "pc/dos_files.hpp"\n#include <poll.h>\n'}, ["vga/adapter.cpp:1", "vga/adapter.cpp:2"]),
        ({"effects/e.cpp": '#include <vector>\n#include "show/stage.hpp"\n'}, ["effects/e.cpp:2"]),
        ({"show/s.cpp": '#include "pc/machine.hpp"\n'}, ["show/s.cpp:1"]),
        ({"pc/machine.hpp": '#include "show/clock.hpp"\n#include <unistd.h>\n'}, ["pc/machine.hpp:2"]),
        ({"pc/console.cpp": '#include <unistd.h>\n#include "hosts/viewer.hpp"\n'}, ["pc/console.cpp:2"]),
        ({"hosts/w.cpp": '#include "app/options.hpp"\n'}, ["hosts/w.cpp:1"]),
        ({"tools/t.cpp": '#include "hosts/png_dump.hpp"\n#include "app/options.hpp"\n'}, ["tools/t.cpp:2"]),
        ({"cli/c.cpp": '#include "app/options.hpp"\n', "app/a.cpp": '#include "cli/docs.hpp"\n'}, ["cli/c.cpp:1"]),
        ({"display/d.cpp": '  #  include "tests/support/x.hpp"\n', "tests/support/x.hpp": ""}, ["display/d.cpp:1"]),
        ({"tests/t.cpp": '#include "app/options.hpp"\n#include <unistd.h>\n'}, []),
        ({"runtime/r.hpp": "#include <sys/mman.h>\n"}, ["runtime/r.hpp:1"]),
    ]
    bad = 0
    for files, want in cases:
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            got = [b.split(": ")[0] for b in breaches(root)]
            if got != want:
                print(f"self-test: {sorted(files)} gave {got}, not {want}")
                bad += 1
    print("self-test: " + ("failed" if bad else "passed"))
    return 1 if bad else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print("usage: check_layers.py ROOT | --self-test", file=sys.stderr)
        return 2
    found = breaches(argv[1])
    for b in found:
        print(b)
    if not found:
        print("no include runs upward")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
