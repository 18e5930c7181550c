#!/usr/bin/env python3
"""Same-round ratios from the results.txt that bench/side_by_side.sh writes.

   bench/side_by_side.py results.txt

Rates are pixels (fragments) a second of CPU time on both sides: the fillers' benchmark counts
CPU time; a peer's wall-clock rate is divided by its cpu_over_wall. A workload with z is
compared with llvmpipe with its depth buffer; one without z with the better of SDL2 and
llvmpipe without depth in the same round. Lit workloads are compared with the peers' unlit
texturing of the same triangles (the peers replace the colour by the texel and light nothing).
Prints medians over rounds and the range of each same-round ratio, and the maze's frames a
second per build with the same-round ratio of the first build to the second.
"""
import csv
import re
import statistics
import sys
from collections import defaultdict

PEER_WORKLOAD = {"flat": "flat", "gouraud": "gouraud", "tex-affine": "tex-affine",
                 "tex-persp": "tex-persp", "fill-320": "fill-320",
                 "tex-affine-lit": "tex-affine", "tex-persp-lit": "tex-persp"}


def fields(text):
    return dict(re.findall(r"(\S+?)=(\S+)", text))


def main(path):
    peers = defaultdict(dict)       # round -> (tag, workload) -> rate
    ours = defaultdict(dict)        # round -> name -> rate
    maze = defaultdict(dict)        # round -> build -> (name -> frames/s)
    labels = {}
    for line in open(path):
        head, _, rest = line.partition(" ")
        rnd = int(head.split("=")[1])
        if rest.startswith("tag="):
            tag, _, result = rest.partition(" ")
            f = fields(result)
            if "frags_per_s" not in f:
                continue
            cpu = float(f.get("cpu_over_wall", "1")) or 1.0
            peers[rnd][(tag.split("=")[1], f["workload"])] = float(f["frags_per_s"]) / cpu
        elif rest.startswith("ours "):
            row = next(csv.reader([rest[5:]]))
            ours[rnd][row[0]] = float(row[10])
            labels[row[0]] = row[7]
        elif rest.startswith("maze="):
            build, _, text = rest.partition(" ")
            row = next(csv.reader([text]))
            maze[rnd].setdefault(build.split("=", 1)[1], {})[row[0]] = float(row[-1])
            labels[(build, row[0])] = row[7]

    def summary(values):
        return statistics.median(values), min(values), max(values)

    print("| benchmark | ours M px/s (median) | peer | peer M px/s (median) | ratio median | ratio range |")
    print("|---|---|---|---|---|---|")
    names = []
    for rnd in sorted(ours):
        for name in ours[rnd]:
            if name not in names:
                names.append(name)
    for name in names:
        workload, set_name, _, zs = name.split("/")
        if set_name == "set320" and workload != "fill-320":
            peer_work = None
        else:
            peer_work = PEER_WORKLOAD.get(workload)
        mine, ratios, theirs, peer_names = [], [], [], set()
        for rnd in sorted(ours):
            if name not in ours[rnd]:
                continue
            mine.append(ours[rnd][name])
            if peer_work is None:
                continue
            if zs == "z":
                options = [("llvmpipe", peers[rnd].get(("llvmpipe", peer_work)))]
            else:
                options = [(t, peers[rnd].get((t, peer_work))) for t in ("sdl", "llvmpipe-nodepth")]
            options = [(t, r) for t, r in options if r]
            if not options:
                continue
            tag, best = max(options, key=lambda o: o[1])
            peer_names.add(tag)
            theirs.append(best)
            ratios.append(ours[rnd][name] / best)
        m = summary(mine)[0] / 1e6
        if ratios:
            rm, lo, hi = summary(ratios)
            print(f"| {name} | {m:,.0f} | {'/'.join(sorted(peer_names))} | {summary(theirs)[0] / 1e6:,.0f} "
                  f"| {rm:.2f} x | {lo:.2f}-{hi:.2f} x |")
        else:
            print(f"| {name} | {m:,.0f} | none doing the same work | | | |")

    builds = []
    for rnd in sorted(maze):
        for b in maze[rnd]:
            if b not in builds:
                builds.append(b)
    if builds:
        print()
        print("| maze | " + " | ".join(f"frames/s {b}" for b in builds) +
              (" | ratio median | ratio range |" if len(builds) > 1 else " |"))
        print("|---|" + "---|" * (len(builds) + (2 if len(builds) > 1 else 0)))
        kinds = sorted({k for rnd in maze for b in maze[rnd] for k in maze[rnd][b]})
        for kind in kinds:
            cells = []
            for b in builds:
                vals = [maze[rnd][b][kind] for rnd in maze if kind in maze[rnd].get(b, {})]
                cells.append(f"{summary(vals)[0]:,.0f}" if vals else "")
            line = f"| {kind} | " + " | ".join(cells)
            if len(builds) > 1:
                ratios = [maze[rnd][builds[0]][kind] / maze[rnd][builds[1]][kind] for rnd in maze
                          if kind in maze[rnd].get(builds[0], {}) and kind in maze[rnd].get(builds[1], {})]
                if ratios:
                    rm, lo, hi = summary(ratios)
                    line += f" | {rm:.2f} x | {lo:.2f}-{hi:.2f} x"
            print(line + " |")
        print()
        for key, label in labels.items():
            if isinstance(key, tuple):
                print(f"{key[0]} {key[1]}: {label}")


if __name__ == "__main__":
    main(sys.argv[1])
