package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.Arrays;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Arguments outside what the statistics can be computed for: the exception and its message. */
class ArgumentChecksTest {
  private static final Class<NullPointerException> NPE = NullPointerException.class;
  private static final Class<IllegalArgumentException> IAE = IllegalArgumentException.class;
  private static final String ORDER = "low <= 0 <= high";
  private static final String VALUE_RULE = "probabilities must be finite and not negative";

  private static Arguments row(Scheme s, Class<? extends RuntimeException> type, String... says) {
    return arguments(s, type, says);
  }

  private static Scheme scheme(String name, int low, int high, double... r) {
    return new Scheme(name, low, high, r);
  }

  private static final double NAN = Double.NaN;
  private static final double INF = Double.POSITIVE_INFINITY;
  private static final int MIN = Integer.MIN_VALUE;
  private static final int MAX = Integer.MAX_VALUE;

  // 500 * (high - low) + 1 fits in an int up to high - low = 4294967.
  static Stream<Arguments> rejected() {
    double[] lateBad = new double[1001];
    lateBad[0] = 1;
    lateBad[999] = -2.5;
    return Stream.of(
        row(scheme("r null", -1, 1, (double[]) null), NPE, "r is null"),
        row(scheme("low above 0", 1, 3, 1, 1, 1), IAE, "low = 1", "high = 3", ORDER),
        row(scheme("high below 0", -3, -1, 1, 1, 1), IAE, "low = -3", "high = -1", ORDER),
        row(scheme("high below low", 2, -2, 1, 1, 1, 1, 1), IAE, "low = 2", "high = -2", ORDER),
        row(scheme("int extremes reversed", MAX, MIN, 1), IAE,
            "low = 2147483647", "high = -2147483648", ORDER),
        row(scheme("high - low + 1 beyond int", MIN, MAX, 1), IAE,
            "-2147483648", "2147483647", "too wide"),
        row(scheme("500 (high - low) + 1 beyond int, low side", -4294968, 0, 1), IAE,
            "low = -4294968", "high = 0", "too wide"),
        row(scheme("500 (high - low) + 1 beyond int, high side", 0, 4294968, 1), IAE,
            "low = 0", "high = 4294968", "too wide"),
        row(scheme("widest range, r too short", -4294967, 0, 1), IAE,
            "r has 1 element", "need 4294968", "-4294967"),
        row(scheme("r one short", -1, 1, 0.75, 0), IAE, "r has 2 elements", "need 3"),
        row(scheme("r empty", 0, 0), IAE, "r has 0 elements", "need 1"),
        row(scheme("negative", -2, 1, 0.5, -0.25, 0, 0.25), IAE,
            "r[1]", "score -1", "-0.25", VALUE_RULE),
        row(scheme("NaN for high", -1, 1, 0.75, 0, NAN), IAE, "r[2]", "score 1", "NaN", VALUE_RULE),
        row(scheme("+infinity for low", -1, 1, INF, 0, 0.25), IAE,
            "r[0]", "score -1", "Infinity", VALUE_RULE),
        row(scheme("-infinity", -1, 1, 0.75, -INF, 0.25), IAE,
            "r[1]", "score 0", "-Infinity", VALUE_RULE),
        row(scheme("first of several bad values", -2, 2, 0.5, 0, -1, NAN, 0.25), IAE,
            "r[2]", "score 0", "is -1;", VALUE_RULE),
        row(scheme("bad value far in", -1000, 0, lateBad), IAE,
            "r[999]", "score -1", "-2.5", VALUE_RULE),
        row(scheme("sum overflows", -1, 1, Double.MAX_VALUE, 0, Double.MAX_VALUE), IAE,
            "sum", "overflows"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void rejected(Scheme s, Class<? extends RuntimeException> type, String[] says) {
    long[] before = s.r == null ? null : CalculateVarTest.bits(s.r);
    RuntimeException e = assertThrows(type, () -> s.call(new FilterSequence()));
    assertEquals(type, e.getClass());
    String message = e.getMessage();
    assertAll(Arrays.stream(says).map(fragment -> () ->
        assertTrue(message != null && message.contains(fragment),
            "message \"" + message + "\" should contain \"" + fragment + "\"")));
    if (s.r != null) assertArrayEquals(before, CalculateVarTest.bits(s.r), "r after the call");
    // Nothing of the failed call is left behind for the next one.
    assertEquals(Math.log(3), Scheme.PLUS_MINUS_ONE.call(new FilterSequence())[0], 1e-6);
  }
}
