#!/usr/bin/python3
"""Where each kernel of the table (and of the gapped simulation's table) ran, from ctest's JUnit results: natively, under user-mode QEMU
or under full-system emulation, or NOT RUN. Printed at the end of `make test`.

  scripts/test_summary.py KERNEL_TABLE PLATFORM=JUNIT_XML ...

KERNEL_TABLE is stats/kernel_table.h, whose lists of rows are the table (the rows of every
platform, then those of x86-64); each PLATFORM (x86-64, linux-aarch64) names the JUnit file of its
ctest run.
A kernel's cases are the gtest cases named after it (".../avx512", "..._avx512", "...WithAvx512",
and the exact-product forms of its width, "avx512_fma"). A case that ctest ran is read from the
file; a ctest test that runs the test binary elsewhere (on another CPU) is read from its output,
the gtest lines of each case it ran. A skipped case never counts as run.
"""
import re
import sys
import xml.etree.ElementTree as ET

# The ctest tests that run the cases somewhere other than this CPU, and where.
ELSEWHERE = {
    "native_tests_without_avx2": "under qemu-x86_64 -cpu Nehalem",
    "native_tests_avx2_without_avx512": "under qemu-x86_64 -cpu Haswell",
    "native_tests_avx512_emulated": "under full-system emulation (Bochs, corei7_skylake_x)",
}
# The kernel a test of those is there for, to name where it did not run.
FOR_KERNEL = {"native_tests_avx512_emulated": "avx512"}
# Every test of the cross build runs under qemu-aarch64.
CROSS = {"linux-aarch64": "under qemu-aarch64"}

# The gapped simulation's kernels have a table of their own: each kernel's case of this test, named
# ".../SCHEME_KERNEL" (the scalar reference being what they are compared with), is theirs alone and
# no case of the series kernels of the same name.
GAPPED = re.compile(r"\.GivesTheReferenceArray/.*_([a-z0-9]+)$")
# A case's result line; a failed parameterised case's goes on with ", where GetParam() = ...".
GTEST = re.compile(r"^\[ +(OK|FAILED|SKIPPED) +\] ([^\s,]+)(?: \(\d+ ms\)|, where .*)?$")
# The emulated run's report, which has the last word on its cases.
REPORT = re.compile(r"^  (\S+): (passed|FAILED|UNVERIFIED)")


def table(kernel_table):
    text = open(kernel_table).read()

    def rows(name):
        # From the list's #define to the next #: ROW(Id, name, ...) for each of its kernels.
        block = re.search(r"#define " + name + r"\(ROW\)([^#]*)", text)
        if block is None:
            sys.exit(f"test_summary: no {name} in {kernel_table}")
        return re.findall(r"ROW\(\w+, (\w+),", block.group(1))

    everywhere = rows("VARDELUNE_KERNELS_EVERYWHERE")
    return {"x86-64": ["plain"] + everywhere + rows("VARDELUNE_KERNELS_X86_64"),
            "linux-aarch64": ["plain"] + everywhere}


def of_kernel(case, kernel):
    if GAPPED.search(case):
        return False
    return re.search(r"(?:/|_|With)" + kernel + r"(?:_[a-z_]+)?$", case, re.IGNORECASE)


def results(platform, path):
    """(case, where, verdict) for every case ran or skipped, notes, and {kernel: why not run}."""
    out, notes, missed = [], [], {}
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        return out, [f"{platform}: no ctest results ({e})"], missed
    here = CROSS.get(platform, "natively")
    for tc in root.iter("testcase"):
        name, status = tc.get("name"), tc.get("status")
        text = tc.findtext("system-out") or ""
        if name in ELSEWHERE:
            where = ELSEWHERE[name]
            if status != "run" and status != "fail":
                reason = next((l for l in text.splitlines() if l.startswith("skipped")), status)
                notes.append(f"{name} did not run: {reason}")
                if name in FOR_KERNEL:
                    missed[FOR_KERNEL[name]] = f"{where}: NOT RUN ({reason})"
                continue
            seen = {}
            for line in text.splitlines():
                m = GTEST.match(line.strip())
                if m:
                    seen[m.group(2)] = {"OK": "passed", "FAILED": "FAILED",
                                        "SKIPPED": "skipped"}[m.group(1)]
                m = REPORT.match(line)
                if m:
                    seen[m.group(1)] = m.group(2)
            if status == "fail" and not seen:
                notes.append(f"{name} failed before it reported a case")
            out += [(case, where, v) for case, v in seen.items()]
        else:
            verdict = {"run": "passed", "fail": "FAILED"}.get(status, "skipped")
            out.append((name, here, verdict))
    return out, notes, missed


def main():
    kernels = table(sys.argv[1])
    print("Where each kernel of the table ran (from ctest's results):")
    not_run, unverified, failed, all_notes = [], [], [], []
    for arg in sys.argv[2:]:
        platform, path = arg.split("=", 1)
        cases, notes, missed = results(platform, path)
        all_notes += notes
        gapped = sorted({m.group(1) for m in (GAPPED.search(c) for c, _, _ in cases) if m}
                        - {"best"})
        rows = [(k, k, lambda c, k=k: of_kernel(c, k)) for k in kernels.get(platform, [])]
        rows += [("gapped " + k, k, lambda c, k=k: (m := GAPPED.search(c)) and m.group(1) == k)
                 for k in gapped]
        for name, kernel, mine in rows:
            places = {}
            for case, where, verdict in cases:
                if mine(case):
                    places.setdefault(where, {}).setdefault(verdict, []).append(case)
            ran = [w for w, v in places.items() if "passed" in v or "FAILED" in v]
            parts = []
            for where, v in sorted(places.items(), key=lambda p: p[0] != "natively"):
                if "passed" not in v and "FAILED" not in v:
                    parts.append(f"{where}: NOT RUN ({len(v.get('skipped', []))} skipped)")
                    continue
                counts = ", ".join(f"{len(v[k])} {k}" for k in
                                   ("passed", "FAILED", "UNVERIFIED", "skipped") if k in v)
                parts.append(f"{where}: {counts}")
                unverified += v.get("UNVERIFIED", [])
                failed += [f"{c} ({where})" for c in v.get("FAILED", [])]
            if name in missed:
                parts.append(missed[name])
            label = f"{platform} {name}"
            print(f"  {label:<29} " + ("; ".join(parts) if parts else "no cases found"))
            if not ran:
                not_run.append(label)
    for note in all_notes:
        print(f"  note: {note}")
    for case in failed:
        print(f"  FAILED: {case}")
    for case in unverified:
        print(f"  UNVERIFIED: {case}")
    if not_run:
        print("NOT RUN, anywhere: " + ", ".join(not_run))
    else:
        print("Every kernel of the table ran.")


main()
