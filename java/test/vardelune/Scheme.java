package vardelune;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/** A scoring scheme as CalculateVar takes it, named for the test reports. */
final class Scheme {
  final String name;
  final int low;
  final int high;
  final double[] r;

  Scheme(String name, int low, int high, double... r) {
    this.name = name;
    this.low = low;
    this.high = high;
    this.r = r;
  }

  /** Scores {@code low..high}, all zero except the given (score, weight) pairs. */
  static Scheme sparse(String name, int low, int high, double... scoreWeightPairs) {
    double[] r = new double[high - low + 1];
    for (int i = 0; i < scoreWeightPairs.length; i += 2) {
      r[(int) scoreWeightPairs[i] - low] += scoreWeightPairs[i + 1];
    }
    return new Scheme(name, low, high, r);
  }

  /** Two sequences of letters with equal frequencies: a match with probability 1/letters. */
  static Scheme matchMismatch(String name, int match, int mismatch, int letters) {
    double pMatch = 1.0 / letters;
    return sparse(name, mismatch, match, mismatch, 1 - pMatch, match, pMatch);
  }

  /** Every score multiplied by {@code d}. */
  Scheme scaledScores(int d) {
    double[] scaled = new double[(high - low) * d + 1];
    for (int i = 0; i <= high - low; i++) scaled[i * d] = r[i];
    return new Scheme(name + ", scores times " + d, low * d, high * d, scaled);
  }

  /**
   * Uneven, partly sparse probabilities that are not round numbers and do not sum to 1. The
   * negative scores are weighted up so that the mean is negative whatever the draw.
   */
  static Scheme random(long seed, int low, int high) {
    Random random = new Random(seed);
    double[] r = new double[high - low + 1];
    double mean = 0;
    for (int i = 0; i < r.length; i++) {
      int s = low + i;
      boolean zero = s != high && random.nextInt(10) < 3;
      r[i] = zero ? 0 : random.nextDouble() * (s < 0 ? 3 : 1);
      mean += s * r[i];
    }
    if (!(mean < 0)) throw new IllegalStateException("seed " + seed + " gives a mean of 0 or more");
    return new Scheme("random, seed " + seed + ", scores " + low + ".." + high, low, high, r);
  }

  double[] call(FilterSequence f) {
    return f.CalculateVar(low, high, r);
  }

  @Override
  public String toString() {
    return name;
  }

  // Score distribution of BLOSUM62 under the Robinson & Robinson background frequencies, for
  // scores -4..11 (10 has probability 0).
  static final double[] BLOSUM62_ROBINSON = {
    0.0410092152, 0.1782168888, 0.2370071336, 0.2296338796, 0.146165574, 0.0669527242,
    0.033604763, 0.0091041036, 0.0260881431, 0.0156257228, 0.011819453, 0.0037413865,
    0.0004835601, 0.0003705625, 0, 0.00017689,
  };

  static final Scheme PLUS_MINUS_ONE = new Scheme("±1, 3/4 and 1/4", -1, 1, 0.75, 0, 0.25);
  static final Scheme PLUS_MINUS_ONE_SLOW = new Scheme("±1, 0.6 and 0.4", -1, 1, 0.6, 0, 0.4);
  static final Scheme SPAN_TWO = new Scheme("±2, 3/4 and 1/4", -2, 2, 0.75, 0, 0, 0, 0.25);
  static final Scheme DNA = matchMismatch("DNA +1/-3", 1, -3, 4);
  static final Scheme BLOSUM62 = new Scheme("BLOSUM62, Robinson", -4, 11, BLOSUM62_ROBINSON);

  static final Scheme ALL_ZERO = new Scheme("all probabilities zero", -1, 1, 0, 0, 0);
  static final Scheme ZERO_AT_HIGH = new Scheme("zero probability for high", -1, 1, 0.5, 0.5, 0);
  // The weights of the first Newton pass underflow: lambda and K come out +infinity.
  static final Scheme UNDERFLOW =
      sparse("weights underflow", -170, 1, -170, 0.5, 0, 0.49, 1, 0.01);

  /** Schemes inside the domain of the statistics, of different shapes. */
  static List<Scheme> inDomain() {
    return Arrays.asList(
        PLUS_MINUS_ONE,
        PLUS_MINUS_ONE_SLOW,
        // Every term of the series stays above its tolerance: all 500 terms run.
        new Scheme("±1, 0.51 and 0.49", -1, 1, 0.51, 0, 0.49),
        SPAN_TWO,
        DNA,
        // Span 3 with a probability at score 0, which must not change the span.
        sparse("span 3 with score 0", -6, 3, -6, 0.4, -3, 0.3, 0, 0.2, 3, 0.1),
        BLOSUM62,
        random(7, -12, 8),
        random(11, -40, 25));
  }

  /**
   * Accepted arguments outside the domain: their results are documented (NaN, infinity) or at
   * least defined, and the call must return.
   */
  static List<Scheme> outsideDomain() {
    List<Scheme> schemes = new ArrayList<>(Arrays.asList(
        ALL_ZERO, ZERO_AT_HIGH, UNDERFLOW, HIGH_ZERO, new Scheme("low = high = 0", 0, 0, 1)));
    schemes.addAll(MEAN_NOT_NEGATIVE);
    return schemes;
  }

  // The start of Newton's method divides by high.
  static final Scheme HIGH_ZERO = new Scheme("high = 0", -2, 0, 0.5, 0, 0.5);

  /** Schemes where lambda = 0 is a root of the Newton equation. */
  static final List<Scheme> MEAN_NOT_NEGATIVE = Arrays.asList(
      new Scheme("mean 0", -1, 1, 0.5, 0, 0.5),
      new Scheme("mean 0, wide", -5, 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1),
      new Scheme("mean above 0", -1, 1, 0.25, 0, 0.75),
      new Scheme("low = 0", 0, 1, 0.5, 0.5));
}
