package vardelune;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** E-values, bit scores and the least score reaching an E-value. */
class KarlinAltschulTest {
  /** lambda = ln 2 and K = 1/4: E = m n 2^(-S) / 4 and the bit score S + 2, in round numbers. */
  private static final KarlinAltschul HALVING = KarlinAltschul.of(Math.log(2), 0.25, 0.1);

  @Test
  void evalueAndBitScoreOnKnownValues() {
    assertEquals(256, HALVING.evalue(10, 1024, 1024), 256 * 1e-14);
    assertEquals(1.0 / 64, HALVING.evalue(24, 1024, 1024), 1e-14 / 64);
    assertEquals(1.2e9, HALVING.evalue(-3, 300, 2e6), 1.2e9 * 1e-14);
    assertEquals(12, HALVING.bitScore(10), 1e-13);
    assertEquals(2, HALVING.bitScore(0), 1e-15);
  }

  @Test
  void minScoreOnKnownValues() {
    // 2^20 / 4 / 2^S <= E: S = 18 - log2(E), rounded up.
    assertEquals(19, HALVING.minScore(0.7, 1024, 1024));
    assertEquals(9, HALVING.minScore(600, 1024, 1024));
    assertEquals(-1, HALVING.minScore(1e6, 1024, 1024));
  }

  /** The least score: its E-value reaches the bound, the E-value of the score below does not. */
  @ParameterizedTest
  @ValueSource(doubles = {1e-300, 1e-10, 1e-3, 0.01, 1, 10, 255.99, 256, 256.00001, 1e10})
  void minScoreIsTheLeastScoreReachingTheEvalue(double e) {
    for (KarlinAltschul stats : new KarlinAltschul[] {HALVING,
        KarlinAltschul.of(0.3176059576358023, 0.1339561084266292, 0.4)}) {
      int s = stats.minScore(e, 1024, 1024);
      assertTrue(stats.evalue(s, 1024, 1024) <= e, () -> s + " does not reach " + e);
      assertTrue(stats.evalue(s - 1, 1024, 1024) > e, () -> (s - 1) + " reaches " + e);
    }
  }

  /**
   * The E-value of a score, given back: that score is the least reaching it (the estimate from
   * the logarithm lands on either side of it, so both corrections are needed).
   */
  @Test
  void minScoreInvertsEvalue() {
    KarlinAltschul blosum62 = KarlinAltschul.of(0.3176059576358023, 0.1339561084266292, 0.4);
    // E-values from about 1e40 down to 1e-300, where K m n / E would overflow.
    for (int score = -100; score <= 1030; score++) {
      assertEquals(score, HALVING.minScore(HALVING.evalue(score, 300, 1e8), 300, 1e8));
    }
    for (int score = -100; score <= 2200; score++) {
      assertEquals(score, blosum62.minScore(blosum62.evalue(score, 300, 1e8), 300, 1e8));
    }
  }

  static Stream<Arguments> refused() {
    return Stream.of(
        arguments((Runnable) () -> HALVING.evalue(1, 0, 10), "m = 0.0"),
        arguments((Runnable) () -> HALVING.evalue(1, 10, Double.NaN), "n = NaN"),
        arguments((Runnable) () -> HALVING.minScore(0, 10, 10), "evalue = 0.0"),
        arguments((Runnable) () -> HALVING.minScore(1, 10, Double.POSITIVE_INFINITY),
            "n = Infinity"),
        arguments((Runnable) () -> KarlinAltschul.of(-0.3, 0.1, 0.4), "lambda = -0.3"),
        arguments((Runnable) () -> KarlinAltschul.of(0.3, 0, 0.4), "K = 0.0"),
        arguments((Runnable) () -> KarlinAltschul.of(0.3, 0.1, Double.NaN), "H = NaN"));
  }

  @ParameterizedTest
  @MethodSource
  void refused(Runnable call, String message) {
    ScoringSchemeTest.assertMessage(message,
        assertThrows(IllegalArgumentException.class, call::run));
  }

  @Test
  void minScoreBeyondTheIntRange() {
    KarlinAltschul tiny = KarlinAltschul.of(1e-12, 0.1, 0);
    ScoringSchemeTest.assertMessage("beyond the range of an int",
        assertThrows(ArithmeticException.class, () -> tiny.minScore(1e-10, 100, 100)));
  }
}
