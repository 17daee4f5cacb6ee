#!/usr/bin/env python3
"""An independent computation of lambda and K, for checking the pinned values of the tests.

Python floats are IEEE doubles and math.exp / math.log call the C library, so every step below,
written out one rounding at a time in the stated order, gives the bits the library must give.
It shares no code with the library and is not run by the build: run it after changing a pinned
row (tests/pinned_values_test.cpp, java/test/vardelune/PinnedValuesTest.java) and compare.

    scripts/pinned_values.py          # prints every row: lambda and K in 17 digits and in %a,
                                      # Newton passes, series terms, span
"""
import math

MAX_TERMS = 500
LAMBDA_TOLERANCE = 1e-6
TERM_TOLERANCE = 1e-4


def normalise(pr):
    total = 0.0
    for v in pr:
        total = total + v
    return [v / total for v in pr]


def newton(low, high, p):
    """lambda, beta, slope of the last pass, passes."""
    rng = high - low
    lam = -math.log(p[rng]) / float(high)
    passes = 0
    while True:
        beta = math.exp(lam)
        temp = math.exp(float(low - 1) * lam)
        y = 0.0
        slope = 0.0
        for i in range(rng + 1):
            temp = temp * beta
            temp2 = p[i] * temp
            y = y + temp2
            slope = slope + float(low + i) * temp2
        delta = (y - 1.0) / slope
        lam = lam - delta
        passes += 1
        if not (delta / lam > LAMBDA_TOLERANCE):
            return lam, beta, slope, passes


def series(low, high, p, lam, beta):
    """Sum and the number of terms."""
    rng = high - low
    P = [0.0] * (MAX_TERMS * rng + 1)
    P[0] = 1.0
    term = 1.0
    total = 0.0
    lo = hi = 0
    j = 1
    while j <= MAX_TERMS and term > TERM_TOLERANCE:
        first = last = rng
        hi += high
        lo += low
        for k in range(hi - lo, -1, -1):
            v = 0.0
            for i in range(first, last + 1):
                v = v + P[k - i] * p[i]
            if first != 0:
                first -= 1
            if k <= rng:
                last -= 1
            P[k] = v
        temp = math.exp(float(lo - 1) * lam)
        term = 0.0
        for s in range(lo, 0):
            temp = temp * beta
            term = term + P[s - lo] * temp
        for s in range(0, hi + 1):
            term = term + P[s - lo]
        term = term / float(j)
        total = total + term
        j += 1
    return total, j - 1


def gcd(a, b):
    if b < 0:
        b = -b
    if b > a:
        a, b = b, a
    while b != 0:
        c = int(math.fmod(a, b))  # truncated towards zero, as in C
        a, b = b, c
    return a


def span(low, high, p):
    i = low
    while p[i - low] == 0:
        i += 1
    d = -i
    while i < high and d > 1:
        i += 1
        if p[i - low] != 0:
            d = gcd(d, i)
    return d


def compute(low, high, pr):
    p = normalise(pr)
    lam, beta, slope, passes = newton(low, high, p)
    total, terms = series(low, high, p, lam, beta)
    d = span(low, high, p)
    K = (float(d) * math.exp(-2.0 * total)) / ((1.0 - math.exp(-lam * float(d))) * slope)
    return lam, K, passes, terms, d


def sparse(low, high, pairs):
    pr = [0.0] * (high - low + 1)
    for s, v in pairs:
        pr[s - low] += v
    return pr


BLOSUM62_ROBINSON = [
    0.0410092152, 0.1782168888, 0.2370071336, 0.2296338796, 0.146165574, 0.0669527242,
    0.033604763, 0.0091041036, 0.0260881431, 0.0156257228, 0.011819453, 0.0037413865,
    0.0004835601, 0.0003705625, 0, 0.00017689,
]

ROWS = [
    # Small schemes, several with a closed-form lambda.
    ("pm1_3to1", -1, 1, [0.75, 0, 0.25]),
    ("pm1_3to2", -1, 1, [0.6, 0, 0.4]),
    ("pm2_span2", -2, 2, [0.75, 0, 0, 0, 0.25]),
    ("pm1_near_zero_mean", -1, 1, [0.51, 0, 0.49]),
    ("dna_1_3", -3, 1, [0.75, 0, 0, 0, 0.25]),
    ("dense_m5_4", -5, 4, [0.1, 0.2, 0.05, 0.15, 0.1, 0.12, 0.08, 0.1, 0.05, 0.05]),
    ("even_m4_6", -4, 6, [0.4, 0, 0.2, 0, 0.25, 0, 0.1, 0, 0, 0, 0.05]),
    ("counts_m2_3", -2, 3, [10, 3, 0, 2, 1, 1]),
    ("low_weight_underflows", -300, 1, sparse(-300, 1, [(-300, 0.3), (0, 0.5), (1, 0.2)])),
    ("flat_m2_1", -2, 1, [0.26, 0.25, 0.25, 0.24]),
    # A protein scheme, a span found through a zero, a subnormal p(high), a -0 probability.
    ("blosum62_robinson", -4, 11, BLOSUM62_ROBINSON),
    ("span3_with_zero", -6, 3, sparse(-6, 3, [(-6, 0.4), (-3, 0.3), (0, 0.2), (3, 0.1)])),
    ("tiny_p_high", -1, 3, [0.6, 0.3, 0.05, 0.05, 1e-308]),
    ("minus_zero", -1, 1, [0.75, -0.0, 0.25]),
]


def main():
    for name, low, high, pr in ROWS:
        lam, K, passes, terms, d = compute(low, high, pr)
        print(f"{name}: lambda {lam!r:>22} {lam.hex()}  K {K!r:>22} {K.hex()}"
              f"  passes {passes} terms {terms} span {d}")
        print(f"    {lam:.17g} {K:.17g}")


if __name__ == "__main__":
    main()
