package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * lambda and K bit for bit through the real call, for the table of pinned values that the native
 * tests also assert (tests/pinned_values_test.cpp; the values come from scripts/pinned_values.py).
 */
class PinnedValuesTest {
  private static final FilterSequence LIBRARY = new FilterSequence();

  static Stream<Arguments> pinned() {
    return Stream.of(
        arguments(new Scheme("±1, 0.75 and 0.25", -1, 1, 0.75, 0, 0.25),
            1.0986122886681096, 0.3336369299519415),
        arguments(new Scheme("±1, 0.6 and 0.4", -1, 1, 0.6, 0, 0.4),
            0.40546510810816322, 0.067119409438033836),
        arguments(new Scheme("±2, 0.75 and 0.25", -2, 2, 0.75, 0, 0, 0, 0.25),
            0.54930614433405456, 0.33363692996223498),
        arguments(new Scheme("±1, 0.51 and 0.49 (500 terms)", -1, 1, 0.51, 0, 0.49),
            0.040005334613722257, 0.0063302587169063174),
        arguments(new Scheme("DNA +1/-3", -3, 1, 0.75, 0, 0, 0, 0.25),
            1.3740631224599755, 0.71073325646254593),
        arguments(new Scheme("dense -5..4", -5, 4,
                0.1, 0.2, 0.05, 0.15, 0.1, 0.12, 0.08, 0.1, 0.05, 0.05),
            0.34171625709186215, 0.18816401689438902),
        arguments(new Scheme("even scores -4..6", -4, 6,
                0.4, 0, 0.2, 0, 0.25, 0, 0.1, 0, 0, 0, 0.05),
            0.32147695634961371, 0.20255068128734752),
        arguments(new Scheme("counts -2..3", -2, 3, 10, 3, 0, 2, 1, 1),
            0.56518941297494096, 0.24908099874278769),
        arguments(Scheme.sparse("-300..1, lowest weight underflows", -300, 1,
                -300, 0.3, 0, 0.5, 1, 0.2),
            0.91629073187418741, 0.30010840139289435),
        arguments(new Scheme("flat -2..1", -2, 1, 0.26, 0.25, 0.25, 0.24),
            0.93603843114552998, 0.26408002535253527),
        arguments(Scheme.BLOSUM62, 0.31760595763580296, 0.13395610842663255),
        arguments(Scheme.sparse("span 3 with score 0", -6, 3, -6, 0.4, -3, 0.3, 0, 0.2, 3, 0.1),
            0.67301498248707792, 0.60646672914705479),
        arguments(new Scheme("p(high) = 1e-308", -1, 3, 0.6, 0.3, 0.05, 0.05, 1e-308),
            0.95764427487565418, 0.21577064117779632),
        arguments(new Scheme("-0 probability", -1, 1, 0.75, -0.0, 0.25),
            1.0986122886681096, 0.3336369299519415));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void pinned(Scheme s, double lambda, double K) {
    double[] result = LIBRARY.CalculateVar(s.low, s.high, s.r);
    assertAll(
        () -> assertBits(lambda, result[0], "lambda, element 0"),
        () -> assertBits(K, result[1], "K, element 1"));
  }

  /** Bit for bit, with both values in full (17 digits and hexadecimal) when they differ. */
  private static void assertBits(double expected, double actual, String what) {
    assertEquals(Double.doubleToRawLongBits(expected), Double.doubleToRawLongBits(actual),
        () -> String.format("%s: expected %.17g (%s), got %.17g (%s)", what, expected,
            Double.toHexString(expected), actual, Double.toHexString(actual)));
  }
}
