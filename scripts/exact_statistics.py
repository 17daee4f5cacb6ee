#!/usr/bin/python3
"""Reference values of lambda, K and H at 60 digits, for the checked statistics' tests.

The distribution is p(s) = r(s) / sum(r), the exact quotients of the doubles r given (read from
their repr, which is exact). Every scheme is computed in mpmath at 60 significant digits by one or
both of two methods that share nothing with the Java code:

  series  lambda by bisection of sum p(s) e^(lambda s) = 1 to 1e-55; K from its definition
          (Karlin & Altschul 1990), K = d exp(-2 Sigma) / ((1 - e^(-lambda d)) sum s p(s) e^(lambda s)),
          Sigma = sum over j of (E[e^(lambda S_j); S_j < 0] + P(S_j >= 0)) / j, the distributions of
          S_j by exact convolution (atoms below 1e-70 dropped, their mass counted), carried until
          the tail bound 2 rho^(J+1) / ((J + 1)(1 - rho)) plus the dropped atoms' bound is below 1e-22,
          rho = min over t of sum p(s) e^(t s) (both parts of term j are at most rho^j).
  roots   every root of z^a (phi(z) - 1) by mpmath.polyroots (60 digits, error estimate checked),
          split by modulus at the circle through 1 and e^lambda, and Sigma = -ln(1 - A(1))
          - ln(1 - B(e^lambda)) from the Wiener-Hopf factors A (weak ascending ladder heights,
          1 - A(z) = -p(b) prod over the outer roots of (z - zeta)) and B (strict descending,
          1 - B(z) = prod over the inner roots of (1 - r / z)), roots 1 and e^lambda included as
          polyroots gives them; then K by the same closing formula.

Where both run they must agree to 1e-20. H = lambda * sum s p(s) e^(lambda s) in both.

    scripts/exact_statistics.py          # recomputes every row and writes tests/exact_statistics.tsv
    scripts/exact_statistics.py --check  # recomputes the cheap rows and compares them with the file
    scripts/exact_statistics.py --only NAME...  # prints those rows (the file is not written)
"""
import math
import os
import random
import sys

import mpmath
from mpmath import mp, mpf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pinned_values  # noqa: E402  (its reader of the bundled tables only)

mp.dps = 60
HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "..", "tests", "exact_statistics.tsv")
DATA = os.path.join(HERE, "..", "java", "vardelune", "data")
TAIL = mpf("1e-22")
DROP = mpf("1e-70")


def normalised(low, r):
    total = sum(mpf(v) for v in r)
    return {low + i: mpf(v) / total for i, v in enumerate(r) if v != 0}


def span(p):
    d = 0
    for s in p:
        d = math.gcd(d, abs(s))
    return d


def lam_of(p):
    """The positive root of sum p e^(x s) = 1, by bisection on a bracket of certain signs."""
    f = lambda x: mpmath.fsum(v * mpmath.expm1(x * s) for s, v in p.items())
    lo, hi = mpf(0), mpf(1)
    while f(hi) <= 0:
        lo, hi = hi, hi * 2
    x = hi / 2
    while x > 0 and f(x) > 0:  # the root may lie far below 1
        hi, x = x, x / 2
    lo = max(lo, x)
    while hi - lo > mpf("1e-58") * hi:
        mid = (lo + hi) / 2
        if f(mid) > 0:
            hi = mid
        else:
            lo = mid
    return (lo + hi) / 2


def tilted_mean(p, lam):
    return mpmath.fsum(s * v * mpmath.exp(lam * s) for s, v in p.items())


def rho_of(p):
    """rho and the t in (0, lambda) where it is reached."""
    g = lambda t: mpmath.fsum(v * mpmath.exp(t * s) for s, v in p.items())
    lam = lam_of(p)
    lo, hi = mpf(0), lam  # the minimum of the convex g lies between 0 and lambda
    for _ in range(200):
        a, b = lo + (hi - lo) / 3, hi - (hi - lo) / 3
        if g(a) < g(b):
            hi = b
        else:
            lo = a
    t = (lo + hi) / 2
    return g(t), t


def closing(p, lam, total):
    d = span(p)
    return d * mpmath.exp(-2 * total) / ((1 - mpmath.exp(-lam * d)) * tilted_mean(p, lam))


def by_series(p, max_work=3e6):
    lam = lam_of(p)
    rho, tstar = rho_of(p)
    if rho >= 1 - mpf("1e-3"):
        return None
    dist = {0: mpf(1)}
    total = mpf(0)
    dropped = mpf(0)
    j = 0
    work = 0
    while True:
        j += 1
        nxt = {}
        for x, w in dist.items():
            for s, v in p.items():
                y = x + s
                nxt[y] = nxt.get(y, 0) + w * v
        work += len(dist) * len(p)
        if work > max_work:
            return None
        # An atom (y, w) dropped after pass j changes term j + k by at most
        # w E[min(e^(lambda (y + S_k)), 1)] / (j + k) <= w e^(t y) rho^k / j (Chernoff, t in
        # [0, lambda]): w e^(t y) / (j (1 - rho)) in all.
        dist = {}
        for y, w in nxt.items():
            bound = w * mpmath.exp(tstar * y)
            if bound < DROP:
                dropped += bound / (j * (1 - rho))
            else:
                dist[y] = w
        term = mpmath.fsum(w * (mpmath.exp(lam * y) if y < 0 else 1) for y, w in dist.items())
        total += term / j
        tail = 2 * rho ** (j + 1) / ((j + 1) * (1 - rho)) + dropped
        if tail < TAIL:
            break
    return lam, closing(p, lam, total), j


def by_roots(p, max_degree=70):
    d = span(p)
    q = {s // d: v for s, v in p.items()}
    a, b = -min(q), max(q)
    if a + b > max_degree:
        return None
    lam_d = lam_of(q)  # lambda in the divided units
    coeffs = [mpf(0)] * (a + b + 1)  # highest power first, for polyroots
    for s, v in q.items():
        coeffs[b - s] += v
    coeffs[b] -= 1
    try:
        roots, err = mpmath.polyroots(coeffs, maxsteps=400, extraprec=400, error=True)
    except mpmath.libmp.libhyper.NoConvergence:
        # A subnormal end coefficient puts roots near 1e300, beyond the iteration's reach from
        # the unit circle: the series alone then gives the row.
        return None
    if err > mpf("1e-40"):
        raise RuntimeError(f"polyroots error estimate {err}")
    cut = (1 + mpmath.exp(lam_d)) / 2
    inner = [z for z in roots if abs(z) < cut]
    outer = [z for z in roots if abs(z) >= cut]
    assert len(inner) == a and len(outer) == b, (len(inner), len(outer), a, b)
    one_minus_a1 = -q[b] * mpmath.fprod(1 - z for z in outer)
    one_minus_b = mpmath.fprod(1 - z * mpmath.exp(-lam_d) for z in inner)
    assert abs(mpmath.im(one_minus_a1)) < mpf("1e-40") and abs(mpmath.im(one_minus_b)) < mpf("1e-40")
    total = -mpmath.log(mpmath.re(one_minus_a1)) - mpmath.log(mpmath.re(one_minus_b))
    lam = lam_d / d
    return lam, closing(p, lam, total), len(roots)


def compute(low, r, methods=("series", "roots")):
    p = normalised(low, r)
    results = {}
    if "series" in methods:
        s = by_series(p, 3e6 if len(p) > 0 and max(p) - min(p) <= 70 else 1e8)
        if s:
            results["series"] = s
    if "roots" in methods:
        t = by_roots(p)
        if t:
            results["roots"] = t
    if not results:
        raise RuntimeError("neither method applies")
    if len(results) == 2:
        (l1, k1, _), (l2, k2, _) = results["series"], results["roots"]
        if abs(k1 - k2) > mpf("1e-20") * k1 or abs(l1 - l2) > mpf("1e-40") * l1:
            raise RuntimeError(f"the methods disagree: K {k1} and {k2}")
    lam, K, _ = results.get("series") or results["roots"]
    H = lam * tilted_mean(p, lam)
    method = "+".join(f"{m} ({'terms' if m == 'series' else 'roots'} {v[2]})"
                      for m, v in results.items())
    return lam, K, H, method


def blosum62_rare(low):
    lo, hi, pr = pinned_values.matrix_scheme(os.path.join(DATA, "BLOSUM62.txt"),
                                             os.path.join(DATA, "ROBINSON1991.txt"))
    r = [0.0] * (hi - low + 1)
    for i, v in enumerate(pr):
        r[i + lo - low] = v
    r[0] = 1e-5
    return low, hi, r


def skewed_blosum62():
    """BLOSUM62 with 35 % glutamine on both sides, the other letters in Robinson's proportions."""
    freqs = {w[0]: float(w[1]) for w in pinned_values.words(os.path.join(DATA, "ROBINSON1991.txt"))}
    rest = sum(v for k, v in freqs.items() if k != "Q")
    f = {k: (0.35 if k == "Q" else v * 0.65 / rest) for k, v in freqs.items()}
    rows = pinned_values.words(os.path.join(DATA, "BLOSUM62.txt"))
    letters = rows[0]
    score = {(row[0], b): int(v) for row in rows[1:] for b, v in zip(letters, row[1:])}
    pairs = [(score[x, y], f[x] * f[y]) for x in letters if x in f for y in letters if y in f]
    lo = min(s for s, _ in pairs)
    hi = max(s for s, _ in pairs)
    r = [0.0] * (hi - lo + 1)
    for s, v in pairs:
        r[s - lo] = r[s - lo] + v
    return lo, hi, r


def sparse(low, high, pairs):
    r = [0.0] * (high - low + 1)
    for s, v in pairs:
        r[s - low] += v
    return low, high, r


def dense(seed, low, high):
    rnd = random.Random(seed)
    r = [round(rnd.random() * (1.4 if low + i < 0 else 1), 6) for i in range(high - low + 1)]
    return low, high, r


def near_zero(delta):
    """Scores -2..2, 0.2 each, delta moved from 2 to -2: mean -4 delta, sd about sqrt 2."""
    return -2, 2, [0.2 + delta, 0.2, 0.2, 0.2, 0.2 - delta]


# name, (low, high, r), cheap (re-run by --check)
ROWS = [
    *[(name.lower(), None, False) for name in pinned_values.MATRICES],
    ("pm1_3to1", (-1, 1, [0.75, 0, 0.25]), True),
    ("pm1_0.6", (-1, 1, [0.6, 0, 0.4]), False),
    ("pm1_0.51", (-1, 1, [0.51, 0, 0.49]), True),
    ("pm1_0.5001", (-1, 1, [0.5001, 0, 0.4999]), True),
    ("pm1_mean_1e-4_sd", (-1, 1, [0.50005, 0, 0.49995]), True),
    ("pm2_span2", (-2, 2, [0.75, 0, 0, 0, 0.25]), False),
    ("span3_with_zero", sparse(-6, 3, [(-6, 0.4), (-3, 0.3), (0, 0.2), (3, 0.1)]), True),
    ("dna_1_3", (-3, 1, [0.75, 0, 0, 0, 0.25]), True),
    ("counts_m2_3", (-2, 3, [10, 3, 0, 2, 1, 1]), False),
    ("readme_m170_1", sparse(-170, 1, [(-170, 0.5), (0, 0.49), (1, 0.01)]), True),
    ("plus1_minus1000", sparse(-1000, 1, [(-1000, 0.75), (1, 0.25)]), True),
    ("dna_rare_m300", sparse(-300, 1, [(-300, 1e-9), (-3, 0.75), (1, 0.25)]), False),
    ("pm1_rare_m440", sparse(-440, 1, [(-440, 1e-6), (-1, 0.7), (1, 0.3)]), False),
    ("near_zero_m2_2_1.5e-4", near_zero(1.5e-4 * math.sqrt(2) / 4), True),
    ("near_zero_m2_2_1e-3", near_zero(1e-3 * math.sqrt(2) / 4), False),
    ("skewed_blosum62_q35", skewed_blosum62(), False),
    ("dense_m24_16", dense(1, -24, 16), False),
    ("dense_m40_25", dense(2, -40, 25), False),
    ("rare_high_m5_30", sparse(-5, 30, [(-5, 0.3), (-1, 0.6), (2, 0.0999), (30, 1e-4)]), False),
    ("blosum62_rare_m300", blosum62_rare(-300), False),
    ("blosum62_rare_m1000", blosum62_rare(-1000), False),
    # Probabilities below the normal range of doubles once divided by the sum (2.2e-308).
    # A subnormal quotient of 1e-310 / 3 is rounded (a relative 7e-14); over a sum of 1 it is exact.
    ("subnormal_high_m1_3", (-1, 3, [0.6, 0.3, 0.05, 0.05, 1e-308]), True),
    ("subnormal_mid_m3_2", (-3, 2, [0.5, 1e-320, 0.2, 0, 0.2, 0.1]), True),
    ("subnormal_mid_m2_3", (-2, 3, [0.4, 0.3, 0.1, 0.1, 1e-320, 0.1]), False),
    ("subnormal_top_m2_3", (-2, 3, [0.4, 0.3, 0.1, 0.1, 1e-5, 1e-310]), True),
    ("subnormal_decides_m1_1000", sparse(-1, 1000, [(-1, 3.0), (1000, 1e-310)]), True),
    ("subnormal_least_m1_1000", sparse(-1, 1000, [(-1, 1.0), (1000, 5e-324)]), True),
    # 6072067600 * 2^-1074 over 3: the quotient is off by a third of 2^-1074, a relative 1.6e-10,
    # which moves lambda by about 1.6e-13, beyond what a unit roundoff of it would allow.
    ("subnormal_rounded_m1_1000", sparse(-1, 1000, [(-1, 3.0), (1000, 3.0000000004e-314)]), True),
    # A subnormal highest probability puts an outer root near -1e304, or beyond the double range
    # (-1e309), where every root cannot be had and the inner roots give K.
    ("subnormal_outer_m3_2", (-3, 2, [0.5, 0.2, 0.1, 0.1, 1e-6, 1e-310]), True),
    ("subnormal_beyond_m3_2", (-3, 2, [0.5, 0.2, 0.1, 0.1, 0.1, 1e-310]), True),
]

COLUMNS = ["name", "low", "high", "lambda", "K", "H", "method", "probabilities"]
HEADER = """\
# lambda, K and H of a table of schemes at 60 digits (printed to 30), by scripts/exact_statistics.py,
# which writes this file and names each row's method; read by java/test/vardelune/ExactStatisticsTest.java.
# The distribution is each probability over their sum, exactly. Columns are separated by one tab;
# probabilities: the values for the scores low..high, separated by spaces, where 0*N stands for N zeros.
"""


def scheme(name, given):
    if given is not None:
        return given
    return pinned_values.matrix_scheme(os.path.join(DATA, name.upper() + ".txt"),
                                       os.path.join(DATA, "ROBINSON1991.txt"))


def line(name, low, high, r, lam, K, H, method):
    return "\t".join([name, str(low), str(high), mpmath.nstr(lam, 30), mpmath.nstr(K, 30),
                      mpmath.nstr(H, 30), method, pinned_values.probabilities_text(r)])


def main():
    check = sys.argv[1:] == ["--check"]
    only = sys.argv[2:] if sys.argv[1:2] == ["--only"] else None
    if check:
        with open(TABLE) as f:
            have = {l.split("\t")[0]: l.split("\t") for l in f if not l.startswith("#")}
    lines = [HEADER + "\t".join(COLUMNS)]
    status = 0
    for name, given, cheap in ROWS:
        if (check and not cheap) or (only and name not in only):
            continue
        low, high, r = scheme(name, given)
        lam, K, H, method = compute(low, r)
        print(f"{name}: lambda {mpmath.nstr(lam, 25)} K {mpmath.nstr(K, 25)} "
              f"H {mpmath.nstr(H, 25)}  {method}", flush=True)
        if check:
            row = have.get(name)
            ok = row is not None and all(
                abs(mpf(row[i]) - v) <= mpf("1e-25") * abs(v) for i, v in ((3, lam), (4, K), (5, H)))
            if not ok:
                print(f"  differs from the file: {row and row[3:6]}", file=sys.stderr)
                status = 1
        lines.append(line(name, low, high, r, lam, K, H, method))
    if not check and not only:
        with open(TABLE, "w") as f:
            f.write("\n".join(lines) + "\n")
        print(f"wrote {os.path.normpath(TABLE)}")
    return status


if __name__ == "__main__":
    sys.exit(main())
