#!/usr/bin/env python3
"""Turns series_bench's JSON into the speed-up table, and a gnuplot data file for the plot.

    report.py RESULTS.json PLOT.dat
"""
import json
import re
import sys

results, plot = sys.argv[1], sys.argv[2]
runs = {}
for b in json.load(open(results))["benchmarks"]:
    if b.get("error_occurred") or b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    name = re.sub(r"/min_time:[0-9.]+(_median)?$", "", b["name"])
    case, kernel = name.rsplit("/", 1)
    runs.setdefault(case, {})[kernel] = b

kernels = [k for k in ("portable", "avx2") if any(k in r for r in runs.values())]
head = "| scheme | range | terms | plain µs | " + " | ".join(
    f"{k} µs | {k} × | {k} G madd/s" for k in kernels) + " |"
print(head)
print("|" + "---|" * (head.count("|") - 1))
with open(plot, "w") as out:
    out.write("# range " + " ".join(kernels) + "\n")
    for case, r in runs.items():
        plain = r["plain"]
        cells = [case, str(int(plain["range"])), str(int(plain["terms"])), f"{plain['real_time']:.1f}"]
        ratios = []
        for k in kernels:
            if k not in r:
                cells += ["–", "–", "–"]
                continue
            ratio = plain["real_time"] / r[k]["real_time"]
            ratios.append(f"{ratio:.2f}")
            cells += [f"{r[k]['real_time']:.1f}", f"{ratio:.1f}", f"{r[k]['madd/s'] / 1e9:.1f}"]
        print("| " + " | ".join(cells) + " |")
        if case.startswith("mean~0"):
            out.write(f"{int(plain['range'])} " + " ".join(ratios) + "\n")
