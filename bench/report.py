#!/usr/bin/env python3
"""Turns series_bench's JSON into the speed-up table and a gnuplot data file for the plot.

    report.py RESULTS.json TABLE.md PLOT.dat

Prints the table and writes it to TABLE.md. Both files name the CPU, and each figure comes from
the kernel that actually ran (the benchmark's label), so they keep their context when copied.
"""
import json
import re
import sys

FLUSHED = "+ftz-daz"  # series_bench's suffix for the runs with FTZ and DAZ set
TITLES = {"mean~0": "mean ≈ 0", "blosum62": "BLOSUM62, Robinson frequencies",
          "80%zero": "80 % zero probabilities", "one_zero": "1s, 1.2 lowest, a 0 in the middle",
          "one_subnormal": "the same, 1e-320 in the middle",
          "alternate_subnormal": "1s, 1.2 lowest, every other 1e-318",
          "alternate_tiny": "1s, 1.2 lowest, every other 1e-200"}

results, table_path, plot_path = sys.argv[1:4]
data = json.load(open(results))
cpu = data["context"].get("cpu", "unknown CPU")
runs = {}  # case -> kernel name (with FLUSHED for those runs) -> the median run
repetitions = 1
for b in data["benchmarks"]:
    if b.get("error_occurred"):
        continue
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    repetitions = max(repetitions, b.get("repetitions", 1))
    name = re.sub(r"/min_time:[0-9.]+(_median)?$", "", b["name"])
    case, kernel = name.rsplit("/", 1)
    runs.setdefault(case, {})[kernel] = b

# The kernels in the order series_bench ran them, which is the library's order.
kernels = []
for r in runs.values():
    kernels += [k for k in r if k != "plain" and FLUSHED not in k and k not in kernels]


def micros(run, kernel):
    """The time, marked when another kernel ran than the one asked for."""
    ran = run.get("label", kernel).split(":")[0]
    t = run["real_time"]
    return (f"{t:.0f}" if t >= 100 else f"{t:.1f}") + ("" if ran == kernel else f" (ran {ran})")


def flush_effect(r, kernel):
    """The time with FTZ and DAZ set over the time without."""
    if kernel + FLUSHED not in r:
        return "–"
    return f"{r[kernel + FLUSHED]['real_time'] / r[kernel]['real_time']:.2f}"


lines = [f"Speed-up over the plain series. CPU: {cpu}. Medians of {repetitions} runs.", ""]
head = "| scheme | range | terms | plain µs | plain FTZ/DAZ | " + " | ".join(
    f"{k} µs | {k} × | {k} G madd/s | {k} FTZ/DAZ" for k in kernels) + " |"
lines += [head, "|" + "---|" * (head.count("|") - 1)]
with open(plot_path, "w") as plot:
    plot.write(f"# {cpu}\n# range {' '.join(kernels)}\n")
    for case, r in runs.items():
        if "plain" not in r:
            continue
        plain = r["plain"]
        cells = [TITLES.get(case.split("/")[0], case), str(int(plain["range"])),
                 str(int(plain["terms"])), micros(plain, "plain"), flush_effect(r, "plain")]
        ratios = []
        for k in kernels:
            if k not in r:
                cells += ["–"] * 4
                ratios.append("NaN")
                continue
            ratio = plain["real_time"] / r[k]["real_time"]
            ratios.append(f"{ratio:.3f}")
            cells += [micros(r[k], k), f"{ratio:.1f}", f"{r[k]['madd/s'] / 1e9:.1f}",
                      flush_effect(r, k)]
        lines.append("| " + " | ".join(cells) + " |")
        if case.startswith("mean~0"):
            plot.write(f"{int(plain['range'])} " + " ".join(ratios) + "\n")
lines += ["", "× is the plain series' time over the kernel's; G madd/s counts the plain series' "
          "multiply-adds, so it compares like with like. FTZ/DAZ is the time with flush-to-zero "
          "and denormals-are-zero set for the timed thread over the time without: wrong bits, "
          "measurement only, to show what subnormal operands still cost (0.50: half the time).",
          "A time marked \"ran\" came from another kernel than its column's.",
          f"Kernel::Best runs {data['context'].get('kernel_best', '?')} on this CPU.", "",
          "The plans that ran:"]
for case, r in runs.items():
    for k in kernels:
        if k in r and "label" in r[k]:
            lines.append(f"- {TITLES.get(case.split('/')[0], case)}, {k}: {r[k]['label']}")
text = "\n".join(lines) + "\n"
open(table_path, "w").write(text)
print(text, end="")
