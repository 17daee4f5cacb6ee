package vardelune;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Duration;
import java.util.Locale;
import java.util.function.Supplier;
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

  /**
   * The names of the bundled tables that callers use, as the Javadoc, the README and the command
   * spell them and in other cases: each gives the table of the file that the name, upper-cased,
   * names in the jar (the rule of Tables), read here as any caller's file would be; a name that
   * was never bundled stays refused with the same message.
   */
  static Stream<Arguments> bundledNames() {
    return Stream.of(
        arguments("BLOSUM62", true, "BLOSUM62"),
        arguments("blosum62", true, "BLOSUM62"),
        arguments("Blosum62", true, "BLOSUM62"),
        arguments("blosum45", true, "BLOSUM45"),
        arguments("BLOSUM50", true, "BLOSUM50"),
        arguments("Blosum90", true, "BLOSUM90"),
        arguments("PAM30", true, "PAM30"),
        arguments("pam70", true, "PAM70"),
        arguments("Pam250", true, "PAM250"),
        arguments("robinson1991", false, "ROBINSON1991"),
        arguments("Robinson1991", false, "ROBINSON1991"),
        arguments("ROBINSON1991", false, "ROBINSON1991"),
        arguments("BLOSUM62.txt", true, null),
        arguments("robinson", false, null));
  }

  @ParameterizedTest
  @MethodSource
  void bundledNames(String name, boolean matrix, String file) throws IOException {
    Supplier<Object> bundled =
        () -> matrix ? SubstitutionMatrix.builtIn(name) : Frequencies.builtIn(name);
    if (file == null) {
      IllegalArgumentException e = assertThrows(IllegalArgumentException.class, bundled::get);
      assertEquals("no built-in " + (matrix ? "matrix is" : "frequencies are") + " named \""
          + name + "\"; there are " + String.join(", ", matrix
              ? SubstitutionMatrix.builtInNames() : Frequencies.builtInNames()), e.getMessage());
      return;
    }
    Object expected;
    try (InputStream in = TableFormatTest.class.getResourceAsStream("data/" + file + ".txt")) {
      assertNotNull(in, () -> "the jar holds no vardelune/data/" + file + ".txt");
      expected = matrix ? SubstitutionMatrix.read(in).ignoring("BZX*") : Frequencies.read(in);
    }
    assertEquals(expected, bundled.get());
    // The same where the default locale upper-cases i to a dotted capital I.
    Locale locale = Locale.getDefault();
    try {
      Locale.setDefault(Locale.forLanguageTag("tr-TR"));
      assertEquals(expected, bundled.get(), "in the tr-TR locale");
    } finally {
      Locale.setDefault(locale);
    }
  }

  /** A DNA matrix with N, whose frequencies name only A, C, G and T. */
  private static final SubstitutionMatrix DNA_N = SubstitutionMatrix.parse(
      "   A  C  G  T  N\nA  1 -3 -3 -3 -1\nC -3  1 -3 -3 -1\nG -3 -3  1 -3 -1\nT -3 -3 -3  1 -1\n"
      + "N -1 -1 -1 -1 -1\n");

  /**
   * Frequencies that lack a letter of the matrix are refused, naming it, unless the matrix lets
   * them leave it out; then the letter takes no part, and the scheme is that of the other letters.
   */
  @Test
  void frequenciesMustNameEveryLetterTheMatrixDoesNotLetThemLeaveOut() {
    Frequencies acgt = Frequencies.uniform("ACGT");
    ScoringSchemeTest.assertMessage("the query frequencies lack N, letter of the matrix: give it a"
        + " frequency (0 for a letter that never occurs), or let the frequencies leave it out with"
        + " matrix.ignoring(\"N\")",
        assertThrows(IllegalArgumentException.class, () -> ScoringScheme.fromMatrix(DNA_N, acgt)));
    ScoringSchemeTest.assertMessage("the subject frequencies lack N", assertThrows(
        IllegalArgumentException.class, () -> ScoringScheme.fromMatrix(DNA_N,
            Frequencies.uniform("ACGTN"), acgt)));
    assertEquals(ScoringScheme.matchMismatch(1, -3, acgt),
        ScoringScheme.fromMatrix(DNA_N.ignoring("N"), acgt));
    assertEquals("N", DNA_N.ignoring("N").ignorable());
    assertEquals("", DNA_N.ignorable());
    // The bundled matrices let their ambiguity codes go without a frequency.
    SubstitutionMatrix blosum62 = SubstitutionMatrix.builtIn("BLOSUM62");
    assertEquals("BZX*", blosum62.ignorable());
    ScoringSchemeTest.assertMessage("the query frequencies lack B, Z, X and *, letters of the"
        + " matrix", assertThrows(IllegalArgumentException.class,
            () -> ScoringScheme.fromMatrix(blosum62.ignoring(""), Frequencies.robinson1991())));
    ScoringSchemeTest.assertMessage("the letters to ignore name U, which is not one of the"
        + " matrix's letters", assertThrows(IllegalArgumentException.class,
            () -> blosum62.ignoring("BU")));
  }

  /** A matrix in lower case against upper-case frequencies, or a row in the other case. */
  @Test
  void lettersInTheOtherCaseGetAHint() {
    SubstitutionMatrix lower = SubstitutionMatrix.parse("  a  c\na  1 -1\nc -1  1\n");
    ScoringSchemeTest.assertMessage("the query frequencies name A, which is not one of the"
        + " matrix's letters \"ac\" (case matters: the matrix has a; write both in the same case)",
        assertThrows(IllegalArgumentException.class,
            () -> ScoringScheme.fromMatrix(lower, Frequencies.uniform("AC"))));
    TableFormatException e = assertThrows(TableFormatException.class,
        () -> SubstitutionMatrix.parse("  A  C\na  1 -1\nC -1  1\n"));
    assertPlace(e, null, 2, 1,
        "a row for a, which the header lacks (case matters: the header has A)");
  }

  /** Text that is not UTF-8: refused where it stops being so, not read as U+FFFD. */
  @Test
  void textThatIsNotUtf8IsRefusedAtItsLineAndColumn(@TempDir Path dir) throws Exception {
    Path file = dir.resolve("latin1.txt");
    Files.write(file, "# Latin-1\nA 0.5\r\nC\u00C4 0.5\n".getBytes(StandardCharsets.ISO_8859_1));
    TableFormatException e =
        assertThrows(TableFormatException.class, () -> Frequencies.read(file));
    assertPlace(e, file.toString(), 3, 2,
        "the byte 0xC4 is not UTF-8 here; tables are read as UTF-8 (save the file so)");
    // The same bytes as UTF-8 are read, to the letter that is not one character.
    Files.writeString(file, "# UTF-8\nA 0.5\r\nC\u00C4 0.5\n");
    assertPlace(assertThrows(TableFormatException.class, () -> Frequencies.read(file)),
        file.toString(), 3, 1, "a letter must be one character, not \"C\u00C4\"");
  }

  /** A directory: the message names it. */
  @Test
  void aDirectoryIsNamed(@TempDir Path dir) {
    IOException e = assertThrows(IOException.class, () -> SubstitutionMatrix.read(dir));
    assertEquals(dir + " is a directory, not a table file", e.getMessage());
  }

  /** An endless stream of NUL bytes, as /dev/zero gives. */
  private static InputStream zeros() {
    return new InputStream() {
      @Override
      public int read() {
        return 0;
      }

      @Override
      public int read(byte[] b, int off, int len) {
        java.util.Arrays.fill(b, off, off + len, (byte) 0);
        return len;
      }
    };
  }

  /**
   * Files and streams are read to 8 MiB and refused there, at the line and column the limit falls
   * on: an endless stream is not read to the end of memory.
   */
  @Test
  void tablesAreReadToTheirSizeLimit() throws Exception {
    String limit = "the text goes on past 8388608 bytes (8 MiB), the most a table may hold";
    assertPlace(assertThrows(TableFormatException.class, () -> Frequencies.read(zeros())),
        null, 1, 8388609, limit);
    Path zero = Path.of("/dev/zero");
    if (Files.isReadable(zero)) {
      assertPlace(assertThrows(TableFormatException.class, () -> SubstitutionMatrix.read(zero)),
          zero.toString(), 1, 8388609, limit);
    }
    // On the third line (after two of 1 MiB), after a character of 3 bytes: columns count chars.
    byte[] text = new byte[(8 << 20) + 1];
    java.util.Arrays.fill(text, (byte) 'x');
    text[1 << 20] = '\n';
    text[2 << 20] = '\n';
    byte[] euro = "\u20AC".getBytes(StandardCharsets.UTF_8);
    System.arraycopy(euro, 0, text, (2 << 20) + 1, 3);
    assertPlace(assertThrows(TableFormatException.class,
        () -> Frequencies.read(new ByteArrayInputStream(text))), null, 3, (8 << 20) - (2 << 20) - 2,
        limit);
    // A table within the limit is read from a stream like any other.
    assertEquals(Frequencies.of("AC", 1, 2),
        Frequencies.read(new ByteArrayInputStream("A 1\nC 2\n".getBytes(StandardCharsets.UTF_8))));
  }

  /**
   * A message quotes a short excerpt of a long word, with its length, and shows control
   * characters escaped: a word of a million NULs makes a message of a line, not of a megabyte.
   */
  @Test
  void messagesQuoteShortExcerpts() {
    String nuls = "\0".repeat(1_000_000);
    TableFormatException e =
        assertThrows(TableFormatException.class, () -> SubstitutionMatrix.parse(nuls));
    assertEquals("a letter must be one character, not \"" + "\\u0000".repeat(24) + "...\" (1000000"
        + " characters)", e.problem());
    String digits = "9".repeat(100);
    e = assertThrows(TableFormatException.class, () -> Frequencies.parse("A " + digits + "x"));
    assertEquals("the frequency of A is \"" + "9".repeat(24) + "...\" (101 characters), not a"
        + " decimal number", e.problem());
    e = assertThrows(TableFormatException.class, () -> Frequencies.parse("A 1e" + digits));
    assertTrue(e.getMessage().length() < 200, e::getMessage);
  }

  /**
   * Hostile texts take time in proportion to their length: 40,000 digits as a frequency (the
   * number pattern used to backtrack over them for 19 s), a header of 46,340 letters without rows
   * (it used to allocate 46,340² ints before reading on), a line of a million words.
   */
  @Test
  void hostileTablesAreAnsweredPromptly() {
    Duration hang = Duration.ofSeconds(10);
    String digits = "1".repeat(40_000);
    TableFormatException e = assertTimeoutPreemptively(hang, () -> assertThrows(
        TableFormatException.class, () -> Frequencies.parse("A 0.5\nC " + digits + "x\n")));
    assertEquals(2, e.line());
    e = assertTimeoutPreemptively(hang, () -> assertThrows(TableFormatException.class,
        () -> Frequencies.parse("A " + digits + "\n")));
    assertEquals("the frequency of A is \"" + "1".repeat(24) + "...\" (40000 characters);"
        + " frequencies must be finite and not negative", e.problem());
    StringBuilder header = new StringBuilder();
    for (char c = 0x100; header.length() < 2 * Tables.MAX_LETTERS; c++) {
      if (!Character.isWhitespace(c)) header.append(c).append(' ');
    }
    e = assertTimeoutPreemptively(hang, () -> assertThrows(TableFormatException.class,
        () -> SubstitutionMatrix.parse(header + "\n\u0100 1\n")));
    assertPlace(e, null, 2, 4, "expected 46340 scores after the letter \u0100, found 1");
    e = assertThrows(TableFormatException.class,
        () -> SubstitutionMatrix.parse(header + "\uFF00\n"));
    assertPlace(e, null, 1, 2 * Tables.MAX_LETTERS + 1, "more than 46340 letters");
    String words = "A 0.5" + " 1".repeat(1_000_000);
    e = assertTimeoutPreemptively(hang, () -> assertThrows(TableFormatException.class,
        () -> Frequencies.parse(words)));
    assertPlace(e, null, 1, 7, "expected a letter and its frequency, found 1000002 words");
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
