package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** What CalculateVar returns for accepted arguments. */
class CalculateVarTest {
  private static final FilterSequence LIBRARY = new FilterSequence();

  static long[] bits(double[] values) {
    return Arrays.stream(values).mapToLong(Double::doubleToRawLongBits).toArray();
  }

  private static double[] call(int low, int high, double[] r) {
    double[] result = LIBRARY.CalculateVar(low, high, r);
    assertNotNull(result);
    assertEquals(2, result.length, "the result is {lambda, K}");
    return result;
  }

  private static double[] call(Scheme s) {
    return call(s.low, s.high, s.r);
  }

  // For steps +1 with probability p and -1 with probability q > p, lambda = ln(q/p) and the
  // untruncated series gives K = (q - p)^2 / q exactly. The series stops after its first term
  // under 1e-4, which leaves K a little high: by 0.1 % for q = 3/4, by 0.7 % for the slower
  // q = 0.6. The published figures are rounded to the digits they are given with.
  static Stream<Arguments> knownValues() {
    return Stream.of(
        arguments(Scheme.PLUS_MINUS_ONE, Math.log(3), 1e-6, 1.0 / 3, 2e-3),
        arguments(Scheme.PLUS_MINUS_ONE_SLOW, Math.log(1.5), 1e-6, 0.04 / 0.6, 1e-2),
        arguments(Scheme.SPAN_TWO, Math.log(3) / 2, 1e-6, 1.0 / 3, 2e-3),
        arguments(Scheme.DNA, 1.374, 4e-4, 0.711, 1e-3),
        arguments(Scheme.BLOSUM62, 0.3176, 2e-4, 0.134, 4e-3));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void knownValues(Scheme s, double lambda, double lambdaTolerance, double K, double kTolerance) {
    double[] result = call(s);
    assertAll(
        () -> assertEquals(lambda, result[0], lambda * lambdaTolerance, "lambda, element 0"),
        () -> assertEquals(K, result[1], K * kTolerance, "K, element 1"));
  }

  // Multiplying every score by d divides lambda by d and leaves K unchanged, because K is formed
  // with the span d of the scores. A span found wrongly moves K by a factor far from 1.
  static Stream<Arguments> scaledScores() {
    return Stream.of(Scheme.PLUS_MINUS_ONE, Scheme.DNA, Scheme.BLOSUM62, Scheme.random(7, -12, 8),
            Scheme.sparse("-2..1 with score 0", -2, 1, -2, 0.3, -1, 0.3, 0, 0.2, 1, 0.2))
        .flatMap(s -> Stream.of(2, 3, 5).map(d -> arguments(s, d)));
  }

  @ParameterizedTest(name = "{0}, scores times {1}")
  @MethodSource
  void scaledScores(Scheme s, int d) {
    double[] base = call(s);
    double[] scaled = call(s.scaledScores(d));
    assertAll(
        () -> assertEquals(base[0], scaled[0] * d, base[0] * 1e-9, "lambda times d"),
        () -> assertEquals(base[1], scaled[1], base[1] * 1e-6, "K"));
  }

  // Elements past high - low + 1 take no part, not even in the checks.
  private static final double[] TAIL = {
    Double.NaN, -1, Double.POSITIVE_INFINITY, Double.MAX_VALUE, Double.MAX_VALUE,
    Double.longBitsToDouble(0x7ff0_dead_beef_0001L),
  };

  static Stream<Scheme> accepted() {
    return Stream.concat(Scheme.inDomain().stream(), Scheme.outsideDomain().stream());
  }

  /**
   * The contract of one call: a new two-element array, the input left as it was, the same bits
   * again on a repeated call, with extra elements after the scores and with every probability
   * scaled by a power of two (exact, and no partial sum overflows).
   */
  @ParameterizedTest(name = "{0}")
  @MethodSource("accepted")
  void callContract(Scheme s) {
    double[] r = s.r.clone();
    long[] before = bits(r);
    double[] first = call(s.low, s.high, r);
    assertArrayEquals(before, bits(r), "r after the call");

    double[] again = call(s.low, s.high, r);
    assertNotSame(first, again, "each call returns a new array");
    assertArrayEquals(bits(first), bits(again), "a repeated call");

    double[] longer = Arrays.copyOf(r, r.length + TAIL.length);
    System.arraycopy(TAIL, 0, longer, r.length, TAIL.length);
    long[] longerBefore = bits(longer);
    assertArrayEquals(bits(first), bits(call(s.low, s.high, longer)), "r with extra elements");
    assertArrayEquals(longerBefore, bits(longer), "the longer r after the call");

    for (int exponent : new int[] {1, -1, 600, -600}) {
      double[] scaled = Arrays.stream(r).map(v -> Math.scalb(v, exponent)).toArray();
      assertArrayEquals(bits(first), bits(call(s.low, s.high, scaled)),
          "r times 2^" + exponent);
    }
  }

  static Stream<Arguments> unnormalised() {
    return Stream.of(
        arguments("3, 0, 1", -1, 1, new double[] {3, 0, 1}, new double[] {0.75, 0, 0.25}),
        arguments("6, 0, 0, 0, 2", -2, 2,
            new double[] {6, 0, 0, 0, 2}, new double[] {0.75, 0, 0, 0, 0.25}),
        // 7/10 rounds once to the double nearest 0.7; 7 * (1/10) would round twice and miss it.
        arguments("7, 0, 3", -1, 1, new double[] {7, 0, 3}, new double[] {0.7, 0, 0.3}),
        arguments("base counts", -3, 1,
            new double[] {12, 0, 0, 0, 4}, new double[] {0.75, 0, 0, 0, 0.25}),
        arguments("negative zero counts as zero", -1, 1,
            new double[] {0.75, -0.0, 0.25}, new double[] {0.75, 0, 0.25}));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void unnormalised(String name, int low, int high, double[] given, double[] normalised) {
    assertArrayEquals(bits(call(low, high, normalised)), bits(call(low, high, given)));
  }

  // Results that callers may rely on, so the library must not turn them into exceptions.
  static Stream<Arguments> documentedResults() {
    return Stream.of(
        arguments(Scheme.ALL_ZERO, Double.NaN, Double.NaN),
        arguments(Scheme.ZERO_AT_HIGH, Double.NaN, Double.NaN),
        arguments(Scheme.HIGH_ZERO, Double.NaN, Double.NaN),
        arguments(Scheme.UNDERFLOW, Double.POSITIVE_INFINITY, Double.POSITIVE_INFINITY));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void documentedResults(Scheme s, double lambda, double K) {
    double[] result = call(s);
    assertAll(
        () -> assertEquals(lambda, result[0], "lambda"),
        () -> assertEquals(K, result[1], "K"));
  }

  // With a mean of 0 or above lambda = 0 is a root; Newton's method ends near it, and ends.
  static Stream<Scheme> meanNotNegative() {
    return Scheme.MEAN_NOT_NEGATIVE.stream();
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void meanNotNegative(Scheme s) {
    double lambda = call(s)[0];
    assertTrue(Math.abs(lambda) < 1e-5, "lambda = " + lambda);
  }
}
