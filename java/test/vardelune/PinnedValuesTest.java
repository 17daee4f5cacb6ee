package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * lambda and K bit for bit through the real call, for the table of pinned values that the native
 * tests also assert: tests/pinned_values.tsv, carried in the test jar (the values come from
 * scripts/pinned_values.py, which writes and checks the file).
 */
class PinnedValuesTest {
  private static final FilterSequence LIBRARY = new FilterSequence();

  /** The rows of the table: a scheme and its lambda and K. */
  static List<Arguments> rows() {
    List<Arguments> rows = new ArrayList<>();
    try (InputStream in = PinnedValuesTest.class.getResourceAsStream("pinned_values.tsv")) {
      assertNotNull(in, "the test jar holds no vardelune/pinned_values.tsv");
      BufferedReader reader = new BufferedReader(new InputStreamReader(in, StandardCharsets.UTF_8));
      boolean header = true;
      for (String line; (line = reader.readLine()) != null; ) {
        if (line.isEmpty() || line.startsWith("#")) continue;
        if (header) {  // the column names
          header = false;
          continue;
        }
        String[] f = line.split("\t", -1);
        assertEquals(10, f.length, () -> "a row of the table: " + f[0]);
        int low = Integer.parseInt(f[1]);
        int high = Integer.parseInt(f[2]);
        double[] r = ExactStatisticsTest.probabilities(f[9]);
        assertEquals(high - low + 1, r.length, () -> "the probabilities of " + f[0]);
        rows.add(arguments(new Scheme(f[0], low, high, r), Double.parseDouble(f[3]),
            Double.parseDouble(f[4])));
      }
    } catch (IOException e) {
      throw new UncheckedIOException(e);
    }
    return rows;
  }

  static Stream<Arguments> pinned() {
    return rows().stream();
  }

  @Test
  void tableHasRows() {
    assertFalse(rows().isEmpty());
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
