#!/usr/bin/env python3
"""Plays the same scripted shows with several builds of talvemor from the
repository's root and compares their eight dumps pixel for pixel and colour
table entry for entry.  The first build is the reference.

Usage:
    compare-builds.py --work DIR --frames P,C,T,F,S1,S2,E [--frames ...]
                      NAME=COMMAND [NAME=COMMAND ...]

COMMAND runs one build, e.g. "build/talvemor" or
"qemu-aarch64 -L /usr/aarch64-linux-gnu build-aarch64/talvemor".
Exit code 0 when every build agrees with the first on every script, 1 when
one differs or fails, 2 on a usage error.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.join(ROOT, "tests", "reference"))

def dump_names(*dirs):
    """The dumps either folder holds (NN-name, as the show names them)."""
    names = set()
    for d in dirs:
        names.update(n[:-4] for n in os.listdir(d) if re.match(r"^[0-9]{2}-.*\.png$", n))
    return sorted(names)


def differences(name, got_dir, want_dir):
    """Lines describing how one stage's dumps differ (empty if they agree)."""
    got_path = os.path.join(got_dir, name + ".png")
    want_path = os.path.join(want_dir, name + ".png")
    try:
        with open(got_path, "rb") as a, open(want_path, "rb") as b:
            if a.read() == b.read():
                return []
        import reference  # its PNG reader, needed only when the bytes differ

        gw, gh, gpix, gpal = reference.read_png(got_path)
        ww, wh, wpix, wpal = reference.read_png(want_path)
    except (OSError, ValueError) as e:
        return [f"{name}: {e}"]
    if (gw, gh) != (ww, wh):
        return [f"{name}: size {gw}x{gh}, reference {ww}x{wh}"]
    out = []
    diffs = [i for i in range(len(wpix)) if gpix[i] != wpix[i]]
    if diffs:
        i = diffs[0]
        out.append(f"{name}: {len(diffs)} pixels differ, first ({i % ww}, {i // ww}): "
                   f"{gpix[i]}, reference {wpix[i]}")
    entries = [k for k in range(len(wpal) // 3) if gpal[3 * k:3 * k + 3] != wpal[3 * k:3 * k + 3]]
    if entries:
        out.append(f"{name}: {len(entries)} colour table entries differ, first {entries[0]}")
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--work", required=True)
    ap.add_argument("--frames", action="append", required=True)
    ap.add_argument("builds", nargs="+", metavar="NAME=COMMAND")
    try:
        args = ap.parse_args()
    except SystemExit as e:
        return 2 if e.code else 0
    builds = []
    for b in args.builds:
        name, sep, command = b.partition("=")
        if not sep or not name or not command.strip():
            print(f"compare-builds: {b!r} is not NAME=COMMAND", file=sys.stderr)
            return 2
        builds.append((name, shlex.split(command)))
    if len(builds) < 2:
        print("compare-builds: give at least two builds", file=sys.stderr)
        return 2

    failed = False
    for frames in args.frames:
        dirs = {}
        for name, command in builds:
            out = os.path.join(os.path.abspath(args.work), frames.replace(",", "-"), name)
            shutil.rmtree(out, ignore_errors=True)
            t0 = time.monotonic()
            r = subprocess.run(command + ["--frames", frames, "--dump", out], cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            took = time.monotonic() - t0
            if r.returncode != 0:
                print(f"frames {frames}: {name} failed ({r.returncode}): {r.stderr.strip() or r.stdout.strip()}")
                failed = True
                continue
            dirs[name] = out
            print(f"frames {frames}: {name} played in {took:.1f} s")
        ref_name = builds[0][0]
        if ref_name not in dirs:
            continue
        for name, _ in builds[1:]:
            if name not in dirs:
                continue
            names = dump_names(dirs[name], dirs[ref_name])
            lines = [line for s in names for line in differences(s, dirs[name], dirs[ref_name])]
            if not names:
                lines = ["no dumps were written"]
            if lines:
                failed = True
                print(f"frames {frames}: {name} differs from {ref_name}:")
                for line in lines:
                    print("  " + line)
            else:
                print(f"frames {frames}: {name} gives the {len(names)} dumps of {ref_name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
