#!/usr/bin/env python3
"""Plays the show with talvemor and with reference.py on the same pictures
and frame script, and compares the eight dumps pixel for pixel and colour
table entry for entry.  Exit code 0 when all eight agree, 1 otherwise.

Usage:
    crosscheck.py --program BIN --root DIR --frames P,C,T,F,S1,S2,E --work OUT

DIR holds dat/; OUT receives OUT/program and OUT/reference.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402

def dump_names(*dirs):
    """The dumps either folder holds (NN-name, as the show names them)."""
    names = set()
    for d in dirs:
        names.update(n[:-4] for n in os.listdir(d) if re.match(r"^[0-9]{2}-.*\.png$", n))
    return sorted(names)


def compare_stage(name, prog_dir, ref_dir, shown=8):
    """Returns a list of lines describing the differences (empty if none)."""
    out = []
    try:
        pw, ph, ppix, ppal = reference.read_png(os.path.join(prog_dir, name + ".png"))
    except (OSError, ValueError) as e:
        return [f"{name}: program dump unreadable: {e}"]
    try:
        rw, rh, rpix, rpal = reference.read_png(os.path.join(ref_dir, name + ".png"))
    except (OSError, ValueError) as e:
        return [f"{name}: reference dump unreadable: {e}"]
    if (pw, ph) != (rw, rh):
        return [f"{name}: size {pw}x{ph} (program) vs {rw}x{rh} (reference)"]
    diffs = [i for i in range(len(rpix)) if ppix[i] != rpix[i]]
    if diffs:
        out.append(f"{name}: {len(diffs)} pixels differ")
        for i in diffs[:shown]:
            out.append(f"  pixel ({i % rw}, {i // rw}): program {ppix[i]}, reference {rpix[i]}")
    if len(ppal) != len(rpal):
        out.append(f"{name}: PLTE of {len(ppal) // 3} entries (program) vs {len(rpal) // 3}")
    entries = [k for k in range(min(len(ppal), len(rpal)) // 3)
               if ppal[3 * k:3 * k + 3] != rpal[3 * k:3 * k + 3]]
    if entries:
        out.append(f"{name}: {len(entries)} colour table entries differ")
        for k in entries[:shown]:
            out.append(f"  entry {k}: program {tuple(ppal[3 * k:3 * k + 3])}, "
                       f"reference {tuple(rpal[3 * k:3 * k + 3])}")
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--program", required=True, help="the talvemor executable")
    ap.add_argument("--root", required=True, help="folder that holds dat/")
    ap.add_argument("--frames", required=True, help="P,C,T,F,S1,S2,E")
    ap.add_argument("--work", required=True, help="folder for both sets of dumps")
    args = ap.parse_args(argv)

    root = os.path.abspath(args.root)
    prog_dir = os.path.abspath(os.path.join(args.work, "program"))
    ref_dir = os.path.abspath(os.path.join(args.work, "reference"))
    for d in (prog_dir, ref_dir):
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)

    run = subprocess.run([os.path.abspath(args.program), "--headless", "--frames", args.frames,
                          "--dump", prog_dir], cwd=root, capture_output=True, text=True)
    if run.returncode != 0:
        print(f"talvemor failed with exit code {run.returncode}:\n{run.stdout}{run.stderr}")
        return 1
    status = reference.main(["--root", root, "--frames", args.frames, "--dump", ref_dir])
    if status != 0:
        print("reference.py failed")
        return 1

    names = dump_names(prog_dir, ref_dir)
    report = [] if names else ["no dumps were written"]
    for name in names:
        report += compare_stage(name, prog_dir, ref_dir)
    if report:
        print(f"frames {args.frames}, pictures {root}:")
        print("\n".join(report))
        return 1
    print(f"frames {args.frames}: all {len(names)} dumps agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
