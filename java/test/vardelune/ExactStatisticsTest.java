package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.math.BigDecimal;
import java.math.MathContext;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * lambda, K and H of the checked computation against 60-digit values computed independently
 * (tests/exact_statistics.tsv, from scripts/exact_statistics.py, which names each row's method:
 * the series carried to its limit with a bound on its tail, or every root of the generating
 * polynomial). Each value must be within 1e-9 of the reference, and within the bound the
 * computation proves for it.
 */
class ExactStatisticsTest {
  static List<Arguments> rows() {
    List<Arguments> rows = new ArrayList<>();
    try (InputStream in = ExactStatisticsTest.class.getResourceAsStream("exact_statistics.tsv")) {
      assertNotNull(in, "the test jar holds no vardelune/exact_statistics.tsv");
      BufferedReader reader = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
      boolean header = true;
      for (String line; (line = reader.readLine()) != null; ) {
        if (line.isEmpty() || line.startsWith("#")) continue;
        if (header) {
          header = false;
          continue;
        }
        String[] f = line.split("\t", -1);
        assertEquals(8, f.length, () -> "a row of the table: " + f[0]);
        int low = Integer.parseInt(f[1]);
        int high = Integer.parseInt(f[2]);
        double[] r = probabilities(f[7]);
        assertEquals(high - low + 1, r.length, () -> "the probabilities of " + f[0]);
        rows.add(arguments(f[0] + " (" + f[6] + ")", ScoringScheme.of(low, high, r),
            new BigDecimal(f[3]), new BigDecimal(f[4]), new BigDecimal(f[5])));
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
    assertTrue(rows.size() > 0, "the table has no rows");
    return rows;
  }

  /** Space-separated values, where 0*N stands for N zeros. */
  static double[] probabilities(String text) {
    List<Double> values = new ArrayList<>();
    for (String token : text.trim().split(" +")) {
      int star = token.indexOf('*');
      double v = Double.parseDouble(star < 0 ? token : token.substring(0, star));
      int count = star < 0 ? 1 : Integer.parseInt(token.substring(star + 1));
      for (int i = 0; i < count; i++) values.add(v);
    }
    return values.stream().mapToDouble(Double::doubleValue).toArray();
  }

  static Stream<Arguments> againstTheReference() {
    return rows().stream();
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource
  void againstTheReference(String name, ScoringScheme scheme, BigDecimal lambda, BigDecimal K,
      BigDecimal H) {
    LadderStatistics.Result result = scheme.checkedStatistics();
    KarlinAltschul stats = scheme.statistics();
    assertAll(
        () -> assertWithin(lambda, stats.lambda(), result.lambdaBound, "lambda"),
        () -> assertWithin(K, stats.K(), result.kBound, "K"),
        () -> assertWithin(H, stats.H(), result.hBound, "H"));
  }

  static Stream<Arguments> everyRootAgainstTheReference() {
    return rows().stream();
  }

  /**
   * The same with every root computed, as where one side's roots cannot be enclosed: both closed
   * forms, each checking the other, and the one with the smaller bound returned.
   */
  @ParameterizedTest(name = "{0}")
  @MethodSource
  void everyRootAgainstTheReference(String name, ScoringScheme scheme, BigDecimal lambda,
      BigDecimal K, BigDecimal H) {
    if (name.startsWith("subnormal_beyond")) {
      // An outer root beyond the double range: every root cannot be enclosed, and says so.
      IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
          () -> scheme.checkedStatistics(true));
      assertTrue(e.getMessage().contains("cannot be enclosed"), e::getMessage);
      return;
    }
    LadderStatistics.Result result = scheme.checkedStatistics(true);
    assertAll(
        () -> assertWithin(lambda, result.lambda, result.lambdaBound, "lambda"),
        () -> assertWithin(K, result.K, result.kBound, "K"),
        () -> assertWithin(H, result.H, result.hBound, "H"));
  }

  static Stream<String> bundledMatrices() {
    return SubstitutionMatrix.builtInNames().stream();
  }

  /**
   * Each bundled matrix as the jar reads it, with the bundled frequencies, gives the scheme of its
   * row (the name in lower case) bit for bit: the references hold for the tables the jar ships,
   * and not only for those they were computed from (scripts/pinned_values.py --tables holds the
   * source tree's tables to the same rows).
   */
  @ParameterizedTest(name = "{0}")
  @MethodSource
  void bundledMatrices(String name) {
    String row = name.toLowerCase(Locale.ROOT);
    ScoringScheme reference = rows().stream()
        .filter(r -> ((String) r.get()[0]).split(" ", 2)[0].equals(row))
        .map(r -> (ScoringScheme) r.get()[1])
        .findFirst()
        .orElseThrow(() -> new AssertionError("the table has no row " + row));
    ScoringScheme jar = ScoringScheme.fromMatrix(SubstitutionMatrix.builtIn(name),
        Frequencies.robinson1991());
    assertAll(
        () -> assertEquals(reference.low(), jar.low(), "lowest score"),
        () -> assertEquals(reference.high(), jar.high(), "highest score"),
        () -> assertArrayEquals(reference.probabilities(), jar.probabilities(), "probabilities"));
  }

  /** Within the proven bound, which must itself be at most 1e-9. */
  static void assertWithin(BigDecimal exact, double actual, double bound, String what) {
    double error = new BigDecimal(actual).subtract(exact).abs()
        .divide(exact, MathContext.DECIMAL64).doubleValue();
    assertTrue(bound <= 1e-9, () -> what + ": the bound " + bound + " is above 1e-9");
    assertTrue(error <= bound, () -> String.format(
        "%s: %.17g against %s, relative error %.3g beyond the proven bound %.3g", what, actual,
        exact, error, bound));
  }
}
