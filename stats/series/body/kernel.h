// The body of the blocked kernels of the K series, compiled once per kernel. Each kernel's file
// (stats/series/<name>.cpp, one per row of stats/kernel_table.h) includes it once, through
// target.h, inside the kernel's namespace vardelune::series_<name> and, for an instruction set
// beyond the baseline, inside its target region (a `#pragma GCC target`, or clang's attribute
// push; the portable kernel has none, its file being compiled for the baseline). So everything
// here, down to the smallest helper, is compiled for that kernel's instruction set and stays
// internal to its file; what differs between kernels, the body reads from the kernel's row (kRow).
//
// The convolution of a pass is where the time goes: pass j computes j * range + 1 entries, each an
// ordered dot product of up to range + 1 terms. Its entries are independent of one another, so a
// block of B consecutive entries is computed at once, one entry per vector lane, and each lane adds
// its own terms in the reference order (i ascending). Nothing is ever reassociated inside a sum:
// every entry gets the bits of the plain loop. Why the shortcuts below are exact:
//
//  * Probabilities are finite and not negative (the caller checks), hence so is every table entry.
//    NormalizeScores keeps a -0 probability, so a term may be -0 as well as +0. Every running sum
//    starts at +0 and never becomes -0 (+0 + -0 is +0), and x + (+0) == x + (-0) == x for every x
//    that is not -0: a zero term can be added or left out without changing a bit.
//  * The lanes of a block do not share bounds: entry k sums i from max(0, k - (j-1) range) to
//    min(range, k). The block runs i over the union of its lanes' bounds. A lane's extra terms read
//    either the zero margin below index 0 or entries above (j-1) range that are still zero: the
//    pass zeroes the table up to the top of its top block before it starts (ZeroTableTo), no
//    earlier pass stored anything but zero there, and this pass stores there only with the block.
//  * Terms with p[i] == 0 are skipped: the block walks the runs of nonzero probabilities, or where
//    they lie scattered the nonzero probabilities one by one. In long runs the lanes' terms are
//    taken in a skewed order that shares loads (SkewedRun), but each lane still adds its own terms
//    in ascending i.
//  * Terms that read outside the support of the previous pass (the span of its nonzero entries)
//    are skipped: deep in long series the tails of the table underflow to exact zeros.
//  * The table is updated in place from the top block down. A lane reads only indices at or below
//    its own entry, so a block reads only its own (not yet stored) entries and those below, all
//    still from the previous pass; the same argument as for the plain loop.
//  * The top block may reach past j * range; its extra lanes compute and store +0 into entries
//    that hold +0 already.
//
// No multiply meets a subnormal. On many cores a multiply that takes a subnormal operand or gives a
// subnormal result costs a microcode assist of about a hundred cycles, and the tails of every long
// series fall through the subnormal range. Every product here is either PlainProduct, the hardware
// multiply where it provably sees only normal numbers and zeros, or ExactProduct, which gives the
// same IEEE product without multiplying a subnormal (exact_product.h argues why), or in the
// convolution of a kernel whose row allows it (AVX2 with FMA, AVX-512) its cheaper special case
// SmallProduct (argued beside it):
//  * Convolution: the terms of a probability below 2^-122 (kExactTermsBelow: a subnormal one, whose
//    product with any entry below 1 is subnormal or zero, or a tiny normal one) take the exact
//    product against every entry (ExactRun); their probabilities form runs of their own. With pmin
//    the smallest of the other nonzero probabilities (at least 2^-122) and T a power of two with
//    T * pmin >= 2^-1022, an entry that is zero or at least T gives, with any of them, a zero or a
//    product whose exact value, hence also its rounding, is at least 2^-1022. When a pass stores a
//    block it notes whether the block holds an entry in (0, T); a block of the next pass whose
//    reads touch none of those uses the plain multiply for those terms, the few others (in the
//    table's tails) the exact one.
//  * Term weights: each is the previous one times beta (normally just above 1), so a normal
//    weight gives a normal one; only a subnormal weight (the first few, deep in a long series)
//    takes the exact product (CheckedStep has the bound for a beta below 1).
//  * Term products P[k] * weight: every weight of a pass is at least its start weight, so with
//    weightsFrom a power of two at most that (StartWeight) and smallBelow = 2^-1022 / weightsFrom,
//    an entry that is zero or at least smallBelow has a normal product with every weight. Blocks
//    are flagged for entries in (0, smallBelow) as for T; the chain's entries up to the last
//    flagged block (the table's low tail) are summed with checked products (CheckedProduct), the
//    rest with plain ones.
//
// The weighted sum that closes each pass is a single chain of dependent additions, one add latency
// per entry, and stays in the reference order; it only leaves out the zero entries above the
// support. At small ranges that chain is the longer job. It does not depend on the next pass, so
// on the kernels whose row lets them interleave (AVX2, AVX2 with FMA, AVX-512) it is summed a step
// at a time inside the next pass's convolution, where its latency hides under the vector
// arithmetic. The in-place update overwrites the table from the top while the chain reads it from
// the bottom, so the chain reads the upper entries from a snapshot in the unused top of the table
// (all entries while the table is at most half full). Where the convolution is too short to hide
// the chain, the kernels instead compute the next pass first, into a second table, and sum both
// passes' chains side by side, each from its own table (AdvanceBoth).
//
// The body is split by concern, each file readable alone and included here in the order of its
// dependencies: the vector primitives (vector.h), the workspace (workspace.h), the small-entry
// product (small_product.h), the term chains (terms.h), the exact blocks (exact_block.h), the
// convolution (convolution.h) and the drivers (drivers.h). The plan they follow is PlanSeries's
// (stats/series/plan.h).
#pragma once

#include "stats/series/body/drivers.h"
