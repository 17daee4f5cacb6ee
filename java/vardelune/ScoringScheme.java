package vardelune;

import java.math.BigDecimal;
import java.math.MathContext;
import java.util.Arrays;

/**
 * An integer scoring scheme: the scores {@code low..high} and the probability of each, the score
 * distribution of one aligned pair of letters. Immutable and safe to share between threads: the
 * probabilities are copied in and copied out, never shared with the caller.
 *
 * <p>The probabilities are kept as given: they need not sum to 1 (counts will do). The
 * statistics divide each by their sum, as exact quotients of the given doubles.
 *
 * <p>Built from a substitution matrix ({@link #fromMatrix(SubstitutionMatrix, Frequencies,
 * Frequencies)}), the probability of a score s is the sum of f<sub>q</sub>(a) &middot;
 * f<sub>s</sub>(b) over the pairs of a query letter a and a subject letter b with score s. Each
 * product is rounded to a double, and the products are added to the probability of their score
 * in this order: a over the matrix's letters in the order of its rows ({@link
 * SubstitutionMatrix#letters()}), and for each a, b over the same letters in the same order.
 * Frequencies must name every letter of the matrix, except those the matrix lets them leave out
 * ({@link SubstitutionMatrix#ignoring}: the ambiguity codes B, Z, X and {@code *} of the bundled
 * matrices): such a letter that the query's (or the subject's) frequencies do not name is left
 * out on that side, as if it never occurred. The scores run from the lowest to the highest
 * score of a pair with a nonzero product. The same matrix and frequencies therefore give the same
 * probabilities bit for bit, and so the same statistics.
 *
 * <pre>{@code
 * // DNA: match +1, mismatch -3, equal base frequencies
 * ScoringScheme dna = ScoringScheme.matchMismatch(1, -3, Frequencies.uniform("ACGT"));
 * // the same scheme from its scores -3..1 and their probabilities
 * ScoringScheme same = ScoringScheme.of(-3, 1, 0.75, 0, 0, 0, 0.25);
 * KarlinAltschul stats = dna.statistics();  // lambda = 1.374..., K = 0.711...
 * }</pre>
 */
public final class ScoringScheme {
  /** The widest range the statistics accept: 500 * (high - low) + 1 must fit in an int. */
  static final long MAX_RANGE = (Integer.MAX_VALUE - 1) / 500;

  private final int low;
  private final int high;
  private final double[] p;

  private ScoringScheme(int low, int high, double[] p) {
    this.low = low;
    this.high = high;
    this.p = p;
    double sum = 0;
    for (int i = 0; i < p.length; i++) {
      double v = p[i];
      if (!(v >= 0) || Double.isInfinite(v)) {
        throw new IllegalArgumentException("the probability of score " + (low + i) + " is " + v
            + "; probabilities must be finite and not negative");
      }
      sum += v;
    }
    if (Double.isInfinite(sum)) {
      throw new IllegalArgumentException("the sum of the probabilities overflows to infinity");
    }
  }

  /**
   * Returns the scheme of the scores {@code low..high} with these probabilities (copied).
   *
   * @param low the lowest score
   * @param high the highest score
   * @param probabilities {@code probabilities[i]}, the probability (or count) of score
   *     {@code low + i}: exactly {@code high - low + 1} values, finite and not negative
   * @return the scheme
   * @throws NullPointerException if {@code probabilities} is null
   * @throws IllegalArgumentException if {@code high < low}, {@code high - low} is above
   *     4,294,967 (the widest range the statistics accept), the number of values is not
   *     {@code high - low + 1}, a value is negative, NaN or infinite, or their sum overflows
   */
  public static ScoringScheme of(int low, int high, double... probabilities) {
    if (probabilities == null) throw new NullPointerException("probabilities is null");
    checkRange(low, high);
    if (probabilities.length != (long) high - low + 1) {
      throw new IllegalArgumentException("scores " + low + " to " + high + " need "
          + ((long) high - low + 1) + " probabilities, but " + probabilities.length
          + " were given");
    }
    return new ScoringScheme(low, high, probabilities.clone());
  }

  /**
   * Returns the scheme of a substitution matrix when the query's letters occur with one set of
   * frequencies and the subject's with another, each letter independently of the others. The
   * probabilities are summed in the order stated in the class description.
   *
   * @param matrix the scores of the pairs of letters
   * @param query the frequencies of the query's letters: each a letter of the matrix, and every
   *     letter of the matrix but its {@link SubstitutionMatrix#ignorable()} ones named
   * @param subject the frequencies of the subject's letters, likewise
   * @return the scheme, from the lowest to the highest score of a pair with a nonzero product of
   *     frequencies
   * @throws NullPointerException if an argument is null
   * @throws IllegalArgumentException if a letter with a frequency is not one of the matrix's, a
   *     letter of the matrix that is not ignorable has no frequency (the message names the
   *     letters), no pair of letters has a nonzero product of frequencies, or its scores span
   *     more than 4,294,967 (the widest range the statistics accept)
   */
  public static ScoringScheme fromMatrix(SubstitutionMatrix matrix, Frequencies query,
      Frequencies subject) {
    if (matrix == null) throw new NullPointerException("matrix is null");
    if (query == null) throw new NullPointerException("query is null");
    if (subject == null) throw new NullPointerException("subject is null");
    String letters = matrix.letters();
    int n = letters.length();
    double[] fq = weights(matrix, query, "query");
    double[] fs = weights(matrix, subject, "subject");
    long low = Long.MAX_VALUE;
    long high = Long.MIN_VALUE;
    for (int i = 0; i < n; i++) {
      for (int j = 0; j < n; j++) {
        if (fq[i] < 0 || fs[j] < 0 || fq[i] * fs[j] == 0) continue;
        low = Math.min(low, matrix.scoreAt(i, j));
        high = Math.max(high, matrix.scoreAt(i, j));
      }
    }
    if (low > high) {
      throw new IllegalArgumentException(
          "no pair of letters has a nonzero product of frequencies");
    }
    checkRange(low, high);
    double[] r = new double[(int) (high - low + 1)];
    for (int i = 0; i < n; i++) {
      if (fq[i] < 0) continue;
      for (int j = 0; j < n; j++) {
        if (fs[j] < 0) continue;
        double product = fq[i] * fs[j];
        if (product == 0) continue;
        int k = (int) (matrix.scoreAt(i, j) - low);
        r[k] = r[k] + product;
      }
    }
    return new ScoringScheme((int) low, (int) high, r);
  }

  /**
   * Returns the scheme of a substitution matrix when both sequences draw their letters from the
   * same frequencies: {@code fromMatrix(matrix, frequencies, frequencies)}.
   *
   * @param matrix the scores of the pairs of letters
   * @param frequencies the frequencies of the letters in both sequences
   * @return the scheme
   * @throws NullPointerException if an argument is null
   * @throws IllegalArgumentException as {@link #fromMatrix(SubstitutionMatrix, Frequencies,
   *     Frequencies)} throws it
   */
  public static ScoringScheme fromMatrix(SubstitutionMatrix matrix, Frequencies frequencies) {
    return fromMatrix(matrix, frequencies, frequencies);
  }

  /**
   * Returns the scheme that scores {@code match} for equal letters and {@code mismatch} for
   * different ones, both sequences drawing their letters from the same frequencies. The
   * probabilities are those of {@link #fromMatrix(SubstitutionMatrix, Frequencies)} with the
   * matrix over the frequencies' letters (in their order) that holds {@code match} on its
   * diagonal and {@code mismatch} elsewhere, summed in the same order.
   *
   * @param match the score of two equal letters
   * @param mismatch the score of two different letters
   * @param frequencies the frequencies of the letters, for example
   *     {@code Frequencies.uniform("ACGT")}
   * @return the scheme
   * @throws NullPointerException if {@code frequencies} is null
   * @throws IllegalArgumentException if the two scores are more than 4,294,967 apart
   */
  public static ScoringScheme matchMismatch(int match, int mismatch, Frequencies frequencies) {
    if (frequencies == null) throw new NullPointerException("frequencies is null");
    int n = frequencies.letters().length();
    int[][] scores = new int[n][n];
    for (int i = 0; i < n; i++) {
      Arrays.fill(scores[i], mismatch);
      scores[i][i] = match;
    }
    return fromMatrix(SubstitutionMatrix.of(frequencies.letters(), scores), frequencies);
  }

  /**
   * The frequency of each matrix letter on one side, -1 where it has none (a letter the matrix
   * lets frequencies leave out). Frequencies that name a letter the matrix lacks, or lack one it
   * needs, are refused with the letters named.
   */
  private static double[] weights(SubstitutionMatrix matrix, Frequencies f, String side) {
    String letters = matrix.letters();
    String named = f.letters();
    for (int i = 0; i < named.length(); i++) {
      char c = named.charAt(i);
      if (letters.indexOf(c) < 0) {
        throw new IllegalArgumentException("the " + side + " frequencies name " + Tables.show(c)
            + ", which is not one of the matrix's letters " + Tables.quote(letters)
            + caseHint(c, letters, "the matrix has"));
      }
    }
    double[] w = new double[letters.length()];
    StringBuilder lacking = new StringBuilder();
    for (int i = 0; i < w.length; i++) {
      char c = letters.charAt(i);
      w[i] = f.frequencyOrNone(c);
      if (w[i] < 0 && matrix.ignorable().indexOf(c) < 0) lacking.append(c);
    }
    if (lacking.length() > 0) {
      throw new IllegalArgumentException("the " + side + " frequencies lack "
          + letterList(lacking) + ", letter" + (lacking.length() == 1 ? "" : "s")
          + " of the matrix: give "
          + (lacking.length() == 1 ? "it a frequency" : "each a frequency")
          + " (0 for a letter that never occurs), or let the frequencies leave "
          + (lacking.length() == 1 ? "it" : "them") + " out with matrix.ignoring("
          + Tables.quote(lacking.toString()) + ")");
    }
    return w;
  }

  /** Up to a dozen letters for a message, "A, B and C", and how many more there are. */
  private static String letterList(CharSequence letters) {
    int n = letters.length();
    int shown = Math.min(n, 12);
    StringBuilder s = new StringBuilder();
    for (int i = 0; i < shown; i++) {
      if (i > 0) s.append(i == n - 1 ? " and " : ", ");
      s.append(Tables.show(letters.charAt(i)));
    }
    if (shown < n) s.append(" and ").append(n - shown).append(" more");
    return s.toString();
  }

  /** A hint for a letter that is missing where the other case of it is present. */
  private static String caseHint(char c, String letters, String where) {
    char other = Character.isUpperCase(c) ? Character.toLowerCase(c) : Character.toUpperCase(c);
    return other != c && letters.indexOf(other) >= 0
        ? " (case matters: " + where + " " + other + "; write both in the same case)"
        : "";
  }

  private static void checkRange(long low, long high) {
    if (high < low) {
      throw new IllegalArgumentException("the highest score, " + high
          + ", is below the lowest, " + low);
    }
    if (high - low > MAX_RANGE) {
      throw new IllegalArgumentException("the scores " + low + " to " + high
          + " are too far apart: high - low must be at most " + MAX_RANGE);
    }
  }

  /**
   * Returns the lowest score.
   *
   * @return the lowest score of the scheme
   */
  public int low() {
    return low;
  }

  /**
   * Returns the highest score.
   *
   * @return the highest score of the scheme
   */
  public int high() {
    return high;
  }

  /**
   * Returns the probabilities as a new array.
   *
   * @return {@code high() - low() + 1} values, element i the probability of score
   *     {@code low() + i}, as given (not normalised)
   */
  public double[] probabilities() {
    return p.clone();
  }

  /**
   * Returns the probability of one score, as given (not normalised).
   *
   * @param score any score
   * @return its probability, 0 outside {@code low()..high()}
   */
  public double probability(int score) {
    return score < low || score > high ? 0 : p[score - low];
  }

  /**
   * Returns the mean score of the distribution the statistics work on, each probability divided
   * by their sum: the sum of s &middot; p(s) over the given doubles and their sum are computed
   * exactly and their quotient rounded once (to within 1.01 units in the last place). Its sign,
   * which decides whether the statistics exist, is therefore exact.
   *
   * @return the mean score; NaN if every probability is zero
   */
  public double mean() {
    BigDecimal total = BigDecimal.ZERO;
    BigDecimal moment = BigDecimal.ZERO;
    for (int i = 0; i < p.length; i++) {
      if (p[i] == 0) continue;
      BigDecimal v = new BigDecimal(p[i]);
      total = total.add(v);
      moment = moment.add(v.multiply(BigDecimal.valueOf(low + (long) i)));
    }
    if (total.signum() == 0) return Double.NaN;
    return moment.divide(total, new MathContext(20)).doubleValue();
  }

  /**
   * Computes the Karlin–Altschul statistics of the scheme, after checking that they exist, each to
   * a relative 1e-9, proven (see {@link KarlinAltschul}).
   *
   * <p>They exist when some positive score has a nonzero probability and the mean score
   * ({@link #mean()}, whose sign is exact) is negative. The distribution is that of the exact
   * quotients r(s) / &Sigma; r of the given doubles. lambda is the positive root of
   * &Sigma; p(s) e<sup>lambda s</sup> = 1, K the limit of the Karlin–Altschul series (Karlin &amp;
   * Altschul 1990), H = lambda &middot; &Sigma; s p(s) e<sup>lambda s</sup>. They are computed in
   * Java, in closed form through the roots of the scheme's generating polynomial, and each comes
   * with a proven bound on its relative error, which must be at most 1e-9 for the statistics to be
   * returned. The computation is deterministic: the same scheme gives the same bits on every JVM.
   *
   * <p>This is not what the raw method {@link FilterSequence#CalculateVar} returns: its K is the
   * defining series stopped after its first term not above 1e-4 (at most 500 terms), which leaves
   * it above the limit, by 0.16 % for BLOSUM62 with the Robinson &amp; Robinson frequencies and by
   * orders of magnitude near a zero mean; its lambda is Newton's to a relative 1e-6. The project's
   * docs/api.md tabulates the differences.
   *
   * <p>Every scheme whose mean is at least 1e-4 of its standard deviation away from 0 is
   * answered, unless its roots cannot be found within the work limit (a polynomial of degree n
   * with m roots on its smaller side, m &middot; n above 2e8: a very wide dense scheme, refused
   * before any root is sought). Nearer a zero mean the answer is as accurate, or the scheme is
   * refused because rounding then limits lambda.
   *
   * @return lambda, K and H
   * @throws IllegalArgumentException if every probability is zero, no positive score has a
   *     nonzero probability (the message names the highest score that has one), the mean score
   *     is 0 or above (the message names it), or the values cannot be proven to 1e-9: rounding
   *     limits lambda (a mean within about 2e-6 of the standard deviation from 0), a probability
   *     below the normal range of doubles once divided by the sum, held only to half of
   *     2<sup>-1074</sup>, decides them more coarsely than that, the roots cannot be enclosed, or
   *     the scheme is too wide for the work limit (each message names the reason and the mean);
   *     also if a probability divided by the sum underflows to 0
   */
  public KarlinAltschul statistics() {
    LadderStatistics.Result result = checkedStatistics();
    return new KarlinAltschul(result.lambda, result.K, result.H);
  }

  /** The statistics with the bounds proven for them, after the checks of statistics(). */
  LadderStatistics.Result checkedStatistics() {
    return checkedStatistics(false);
  }

  /** As above; with {@code everyRoot}, both sides' roots, each product checking the other. */
  LadderStatistics.Result checkedStatistics(boolean everyRoot) {
    int top = p.length - 1;
    while (top >= 0 && p[top] == 0) top--;
    if (top < 0) {
      throw new IllegalArgumentException("every probability is zero: there is no distribution");
    }
    if (low + top <= 0) {
      throw new IllegalArgumentException("no positive score has a nonzero probability (the "
          + "highest score that occurs is " + (low + top) + "): lambda and K need one");
    }
    BigDecimal moment = BigDecimal.ZERO;
    for (int i = 0; i < p.length; i++) {
      if (p[i] == 0) continue;
      moment = moment.add(new BigDecimal(p[i]).multiply(BigDecimal.valueOf(low + (long) i)));
    }
    double mean = mean();
    if (moment.signum() >= 0) {
      throw new IllegalArgumentException("the mean score is " + mean
          + ": lambda and K exist only for a negative mean score");
    }
    return LadderStatistics.compute(low, p, Double.toString(mean), everyRoot);
  }

  /**
   * Compares schemes.
   *
   * @param other the object to compare with
   * @return whether {@code other} is a scheme with the same scores and the same probabilities
   *     (compared as by {@link Double#equals})
   */
  @Override
  public boolean equals(Object other) {
    if (!(other instanceof ScoringScheme)) return false;
    ScoringScheme o = (ScoringScheme) other;
    return low == o.low && high == o.high && Arrays.equals(p, o.p);
  }

  /**
   * Returns a hash code consistent with {@link #equals}.
   *
   * @return the hash code of the scores and probabilities
   */
  @Override
  public int hashCode() {
    return 31 * low + Arrays.hashCode(p);
  }

  /**
   * Describes the scheme for logs.
   *
   * @return for example {@code ScoringScheme[scores -3 to 1, mean -2.0]}
   */
  @Override
  public String toString() {
    return "ScoringScheme[scores " + low + " to " + high + ", mean " + mean() + "]";
  }
}
