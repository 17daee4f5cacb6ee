package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The text formats of matrices and frequencies: what they accept, and where a bad one is bad. */
class TableFormatTest {
  @Test
  void matrixWithCommentsBlankLinesAndRowsInAnyOrder() {
    SubstitutionMatrix m = SubstitutionMatrix.parse(String.join("\n",
        "\uFEFF# a comment (after a byte order mark)", "", "   A  B   # letters", "B -1  2",
        "\t", "A  3 -4  # first row last"));
    assertEquals("AB", m.letters());
    assertEquals(-4, m.score('A', 'B'));
    assertEquals(-1, m.score('B', 'A'));
    assertEquals(SubstitutionMatrix.of("AB", new int[][] {{3, -4}, {-1, 2}}), m);
  }

  @Test
  void frequenciesKeepTheirValuesAsGiven() {
    Frequencies f = Frequencies.parse("# counts\nA 3\nC 1e0 # one\n\nG 0.5");
    assertEquals("ACG", f.letters());
    assertEquals(1.0, f.frequency('C'));
    assertEquals(Frequencies.of("ACG", 3, 1, 0.5), f);
  }

  /** Malformed matrices: line, column and what is wrong. */
  static Stream<Arguments> malformedMatrices() {
    return Stream.of(
        arguments("# only a comment\n", 1, 1, "no header row of letters"),
        arguments("  A  BC\nA 1 2\n", 1, 6, "a letter must be one character, not \"BC\""),
        arguments("  A  A\n", 1, 6, "the header names A twice"),
        arguments("  A  C\nA 1 -1\nC -1 1 0\n", 3, 8,
            "expected 2 scores after the letter C, found 3"),
        arguments("  A  C\nA 1 -1\nC -1\n", 3, 5, "expected 2 scores after the letter C, found 1"),
        arguments("  A  C\nA 1 -1\nC -1 x\n", 3, 6,
            "the score of C against C is \"x\", not an integer"),
        arguments("  A  C\nA 1 99999999999\n", 2, 5,
            "the score of A against C is \"99999999999\", not an integer in the int range"),
        arguments("  A  C\nA 1 -1\nG -1 1\n", 3, 1, "a row for G, which the header lacks"),
        arguments("  A  C\nA 1 -1\nA -1 1\n", 3, 1, "a second row for A"),
        arguments("  A  C\nA 1 -1\n", 1, 6, "the header names C, but no row for it follows"));
  }

  @ParameterizedTest
  @MethodSource
  void malformedMatrices(String text, int line, int column, String problem) {
    TableFormatException e =
        assertThrows(TableFormatException.class, () -> SubstitutionMatrix.parse(text));
    assertPlace(e, null, line, column, problem);
  }

  static Stream<Arguments> malformedFrequencies() {
    return Stream.of(
        arguments("", 1, 1, "no frequencies"),
        arguments("A 0.5\nC\n", 2, 2, "expected a letter and its frequency, found 1 word"),
        arguments("A 0.5\nC 0.2 0.3\n", 2, 7, "expected a letter and its frequency, found 3 words"),
        arguments("A 0.5\nC 0,3\n", 2, 3, "the frequency of C is \"0,3\", not a decimal number"),
        arguments("A 0.5\nC NaN\n", 2, 3, "the frequency of C is \"NaN\", not a decimal number"),
        arguments("A 0.5\nC -0.1\n", 2, 3,
            "the frequency of C is -0.1; frequencies must be finite and not negative"),
        arguments("A 0.5\nC 1e999\n", 2, 3,
            "the frequency of C is 1e999; frequencies must be finite and not negative"),
        arguments("A 0.5\nA 0.5\n", 2, 1, "a second frequency for A"),
        arguments("Ala 0.5\n", 1, 1, "a letter must be one character, not \"Ala\""),
        arguments("A 0\nC 0.0\n", 2, 1, "every frequency is zero"));
  }

  @ParameterizedTest
  @MethodSource
  void malformedFrequencies(String text, int line, int column, String problem) {
    TableFormatException e =
        assertThrows(TableFormatException.class, () -> Frequencies.parse(text));
    assertPlace(e, null, line, column, problem);
  }

  @Test
  void aFileNamesItselfInTheMessage(@TempDir Path dir) throws Exception {
    Path file = dir.resolve("dna.txt");
    Files.writeString(file, "   A  C\nA  1 -3\nC -3  +\n");
    TableFormatException e =
        assertThrows(TableFormatException.class, () -> SubstitutionMatrix.read(file));
    assertPlace(e, file.toString(), 3, 7, "the score of C against C is \"+\", not an integer");
    assertEquals(file + ": line 3, column 7: the score of C against C is \"+\", not an integer",
        e.getMessage());
  }

  private static void assertPlace(TableFormatException e, String source, int line, int column,
      String problem) {
    assertAll(
        () -> assertEquals(source, e.source(), "source"),
        () -> assertEquals(line, e.line(), "line"),
        () -> assertEquals(column, e.column(), "column"),
        () -> assertEquals(problem, e.problem(), "problem"),
        () -> assertEquals("line " + line + ", column " + column + ": " + problem,
            source == null ? e.getMessage() : e.getMessage().substring(source.length() + 2)));
  }
}
