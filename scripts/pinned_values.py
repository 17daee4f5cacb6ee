#!/usr/bin/env python3
"""An independent computation of lambda and K, for checking the pinned values of the tests.

Python floats are IEEE doubles and math.exp / math.log call the C library, so every step below,
written out one rounding at a time in the stated order, gives the bits the library must give.
It shares no code with the library; make test runs it with --tables (below). The pinned values
live in one file, tests/pinned_values.tsv, which the native and the JVM tests read; this script
computes every row of ROWS itself and compares the file with it.

    scripts/pinned_values.py          # prints every row (lambda and K in 17 digits and in %a,
                                      # Newton passes, series terms, span) and checks the file
    scripts/pinned_values.py --write  # writes the file from the rows computed here
    scripts/pinned_values.py --tables # the same for every matrix in java/vardelune/data with the
                                      # Robinson & Robinson frequencies there, and H from that
                                      # lambda: the raw method's values, which docs/api.md sets
                                      # beside the checked API's converged ones; and checks the
                                      # tables (make test runs it, below)

For the tables it reads the files itself and builds the score probabilities as the Java
ScoringScheme documents it: f_query(a) * f_subject(b) added to the probability of M[a][b], a over
the matrix's letters in header order, b likewise, letters without a frequency left out. H is
lambda * sum of s * p(s) * exp(lambda * s), here in 50-digit decimal arithmetic from the double
lambda and the normalised double p(s), rounded once at the end.

The tables are the ones the jar bundles, so --tables also checks them, and fails (status 1) where
a check fails: the folder holds the tables listed here (MATRICES and FREQUENCIES), each as its
name in upper case with .txt, and no others; and each matrix with the frequencies gives the scores
and probabilities of its row of tests/exact_statistics.tsv, the 60-digit references that the JVM
tests hold the library to, and that they check the jar's own reading of the tables against too. A
table changed, added or dropped thus fails make test until the references are computed again
from it (scripts/exact_statistics.py).
"""
import decimal
import math
import os
import sys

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

# The lambda that some schemes have in closed form, which the tests check lambda against (to the
# Newton tolerance): for scores -a and a with probabilities q and p, lambda = ln(q / p) / a.
ROOTS = {
    "pm1_3to1": math.log(3.0),
    "pm1_3to2": math.log(1.5),
    "pm2_span2": math.log(3.0) / 2,
    "pm1_near_zero_mean": math.log(0.51 / 0.49),
    "minus_zero": math.log(3.0),
}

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
    # A subnormal probability, a tiny normal one and a subnormal p(low): their terms take the
    # exact product in every kernel.
    ("subnormal_probability", -3, 3, [1.2, 1, 1, 1e-320, 1, 1, 1]),
    ("tiny_probability", -3, 3, [1.2, 1, 1, 1e-300, 1, 1, 1]),
    ("subnormal_p_low", -2, 2, [1e-320, 0.5, 0.3, 0.15, 0.05]),
]


TABLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "java",
                                      "vardelune", "data"))
MATRICES = ["BLOSUM45", "BLOSUM50", "BLOSUM62", "BLOSUM90", "PAM30", "PAM70", "PAM250"]
FREQUENCIES = ["ROBINSON1991"]
REFERENCES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                          "tests", "exact_statistics.tsv"))


def words(path):
    """The lines of a table file as lists of words, comments and blank lines dropped."""
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if line:
                out.append(line)
    return out


def matrix_scheme(matrix_file, freq_file):
    freq = {w[0]: float(w[1]) for w in words(freq_file)}
    rows = words(matrix_file)
    letters = rows[0]
    # As strict as the Java reader: a score too many or too few, or a letter without its one row,
    # is an error here too, even where the letter has no frequency and takes no part.
    if sorted(row[0] for row in rows[1:]) != sorted(letters) or len(set(letters)) != len(letters):
        raise ValueError(f"{matrix_file}: the rows' letters are not the header's, once each")
    score = {}
    for row in rows[1:]:
        if len(row) != len(letters) + 1:
            raise ValueError(f"{matrix_file}: {len(row) - 1} scores after the letter {row[0]}, "
                             f"not {len(letters)}")
        for b, v in zip(letters, row[1:]):
            score[row[0], b] = int(v)
    pairs = [(score[a, b], freq[a] * freq[b])
             for a in letters if a in freq for b in letters if b in freq]
    occurring = [s for s, v in pairs if v != 0]
    low, high = min(occurring), max(occurring)
    pr = [0.0] * (high - low + 1)
    for s, v in pairs:
        if v != 0:
            pr[s - low] = pr[s - low] + v
    return low, high, pr


def entropy(low, high, pr, lam):
    p = normalise(pr)
    with decimal.localcontext() as ctx:
        ctx.prec = 50
        L = decimal.Decimal(lam)
        total = sum(decimal.Decimal(low + i) * decimal.Decimal(v) * (L * (low + i)).exp()
                    for i, v in enumerate(p))
        return float(L * total)


def tables():
    status = 0
    have = sorted(os.listdir(TABLES))
    want = sorted(name + ".txt" for name in MATRICES + FREQUENCIES)
    if have != want:
        print(f"{TABLES} holds {' '.join(have)}, but the tables listed in "
              f"scripts/pinned_values.py are {' '.join(want)}", file=sys.stderr)
        status = 1
    with open(REFERENCES) as f:
        references = {l.split("\t")[0]: l.rstrip("\n").split("\t")
                      for l in f if not l.startswith("#")}
    freqs = os.path.join(TABLES, FREQUENCIES[0] + ".txt")
    for name in MATRICES:
        path = os.path.join(TABLES, name + ".txt")
        try:
            low, high, pr = matrix_scheme(path, freqs)
        except (OSError, ValueError, KeyError, IndexError) as e:
            print(f"{name}: cannot read the tables: {e!r}", file=sys.stderr)
            status = 1
            continue
        lam, K, passes, terms, d = compute(low, high, pr)
        H = entropy(low, high, pr, lam)
        print(f"{name}: scores {low}..{high} lambda {lam!r} K {K!r} H {H!r}"
              f"  passes {passes} terms {terms} span {d}")
        row = references.get(name.lower())
        if row is None or row[1:3] != [str(low), str(high)] or row[7] != probabilities_text(pr):
            print(f"  {name}: its scores and probabilities differ from the row {name.lower()} of "
                  f"{REFERENCES}: the table changed, or the references were "
                  "computed from other tables (scripts/exact_statistics.py computes them again)",
                  file=sys.stderr)
            status = 1
    return status


TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "pinned_values.tsv")
COLUMNS = ["name", "low", "high", "lambda", "K", "passes", "terms", "span", "root", "probabilities"]
HEADER = """\
# Pinned values: lambda and K bit for bit, the Newton passes, series terms and span of a table of
# schemes, computed independently by scripts/pinned_values.py (which writes and checks this file).
# Read by tests/pinned_values_test.cpp and java/test/vardelune/PinnedValuesTest.java.
# Columns are separated by one tab. Doubles are written so that they read back to the same bits;
# root is the lambda known in closed form, 0 where there is none. probabilities: the values for
# the scores low..high, separated by spaces, where 0*N stands for N zeros.
"""


def probabilities_text(pr):
    out = []
    zeros = 0
    for v in pr:
        if v == 0 and math.copysign(1.0, v) > 0:
            zeros += 1
            continue
        if zeros:
            out.append("0" if zeros == 1 else f"0*{zeros}")
            zeros = 0
        out.append(repr(float(v)))
    if zeros:
        out.append("0" if zeros == 1 else f"0*{zeros}")
    return " ".join(out)


def table_lines():
    lines = [HEADER + "\t".join(COLUMNS)]
    for name, low, high, pr in ROWS:
        lam, K, passes, terms, d = compute(low, high, pr)
        fields = [name, str(low), str(high), repr(lam), repr(K), str(passes), str(terms), str(d),
                  repr(ROOTS.get(name, 0.0)), probabilities_text(pr)]
        lines.append("\t".join(fields))
    return "\n".join(lines) + "\n"


def main():
    if sys.argv[1:] == ["--tables"]:
        return tables()
    for name, low, high, pr in ROWS:
        lam, K, passes, terms, d = compute(low, high, pr)
        print(f"{name}: lambda {lam!r:>22} {lam.hex()}  K {K!r:>22} {K.hex()}"
              f"  passes {passes} terms {terms} span {d}")
        print(f"    {lam:.17g} {K:.17g}")
    want = table_lines()
    if sys.argv[1:] == ["--write"]:
        with open(TABLE, "w") as f:
            f.write(want)
        print(f"wrote {os.path.normpath(TABLE)}")
        return 0
    with open(TABLE) as f:
        have = f.read()
    if have != want:
        print(f"{os.path.normpath(TABLE)} differs from the values computed here "
              "(scripts/pinned_values.py --write rewrites it):", file=sys.stderr)
        have_rows = {l.split("\t")[0]: l for l in have.splitlines() if not l.startswith("#")}
        for line in want.splitlines():
            if line.startswith("#"):
                continue
            name = line.split("\t")[0]
            if have_rows.get(name) != line:
                print(f"  {name}:\n    file:     {have_rows.get(name)}\n    computed: {line}",
                      file=sys.stderr)
        return 1
    print(f"{os.path.normpath(TABLE)} matches")
    return 0


if __name__ == "__main__":
    sys.exit(main())
