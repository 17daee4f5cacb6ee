package vardelune.command;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The jar's command, run in this JVM: what it prints and the status it returns. */
class MainTest {
  @TempDir static Path dir;

  /** Status, standard output and standard error of one run (GappedCommandTest's too). */
  static final class Run {
    final int status;
    final String out;
    final String err;

    Run(String... args) {
      ByteArrayOutputStream out = new ByteArrayOutputStream();
      ByteArrayOutputStream err = new ByteArrayOutputStream();
      status = Main.run(args, new PrintStream(out, true, StandardCharsets.UTF_8),
          new PrintStream(err, true, StandardCharsets.UTF_8));
      this.out = out.toString(StandardCharsets.UTF_8);
      this.err = err.toString(StandardCharsets.UTF_8);
    }
  }

  @Test
  void bundledMatrixByName() {
    Run run = new Run("BLOSUM62");
    assertAll(
        () -> assertEquals(0, run.status),
        () -> assertEquals("", run.err),
        () -> assertEquals(String.join("\n",
            "scheme  BLOSUM62 with the robinson1991 frequencies",
            "scores  -4 to 11, mean -0.952124",
            // The statistics' values are checked against 60-digit references in
            // ExactStatisticsTest; here, that the command prints their shortest decimals.
            "lambda  0.3176059576358021",
            "K       0.13374049981459918",
            "H       0.4012145244974723", ""), run.out.replace(System.lineSeparator(), "\n")));
  }

  /** The forms that name the same scheme print the same statistics. */
  static Stream<Arguments> sameStatistics() throws Exception {
    Path matrix = Files.writeString(dir.resolve("dna.txt"),
        "# DNA\n   A  C  G  T\nA  1 -3 -3 -3\nC -3  1 -3 -3\nG -3 -3  1 -3\nT -3 -3 -3  1\n");
    Path freqs = Files.writeString(dir.resolve("uniform.txt"), "A 1\nC 1\nG 1\nT 1\n");
    Path dnaN = Files.writeString(dir.resolve("dna-n-same.txt"), "   A  C  G  T  N\n"
        + "A  1 -3 -3 -3 -1\nC -3  1 -3 -3 -1\nG -3 -3  1 -3 -1\nT -3 -3 -3  1 -1\n"
        + "N -1 -1 -1 -1 -1\n");
    String[] dna = {"lambda  1.3740631224599753", "K       0.7106027952162396"};
    String[] pam30 = {"lambda  0.34002533227734383", "K       0.2827994640699558"};
    return Stream.of(
        arguments(new String[] {"-3", "1", "0.75", "0", "0", "0", "0.25"}, dna),
        arguments(new String[] {"-3", "1", "3", "0", "0", "0", "1"}, dna),
        arguments(new String[] {"--match", "1", "--mismatch", "-3"}, dna),
        arguments(new String[] {"--mismatch", "-3", "--match", "1", "--freqs", freqs.toString()},
            dna),
        arguments(new String[] {"--matrix", matrix.toString(), "--freqs", freqs.toString()}, dna),
        arguments(new String[] {"--matrix", matrix.toString(), "--freqs", freqs.toString(),
            "--subject-freqs", freqs.toString()}, dna),
        arguments(new String[] {"--matrix", dnaN.toString(), "--freqs", freqs.toString(),
            "--ignore", "N"}, dna),
        arguments(new String[] {"pam30"}, pam30),
        arguments(new String[] {"--matrix", "PAM30", "--freqs", "robinson1991"}, pam30));
  }

  @ParameterizedTest
  @MethodSource
  void sameStatistics(String[] args, String[] lines) {
    Run run = new Run(args);
    assertEquals(0, run.status, run.err);
    for (String line : lines) {
      assertTrue(run.out.contains(line + System.lineSeparator()),
          () -> "no line \"" + line + "\" in\n" + run.out);
    }
  }

  /** Bad input: nothing on standard output, one line on standard error, the status. */
  static Stream<Arguments> badInput() throws Exception {
    Path broken = Files.writeString(dir.resolve("broken.txt"), "  A C\nA 1 -1\nC -1 one\n");
    Path dnaN = Files.writeString(dir.resolve("dna-n.txt"), "   A  C  G  T  N\n"
        + "A  1 -3 -3 -3 -1\nC -3  1 -3 -3 -1\nG -3 -3  1 -3 -1\nT -3 -3 -3  1 -1\n"
        + "N -1 -1 -1 -1 -1\n");
    Path uniform = Files.writeString(dir.resolve("acgt.txt"), "A 1\nC 1\nG 1\nT 1\n");
    Path wide = Files.writeString(dir.resolve("wide.txt"),
        "  A C G T\nA 1 -10000 -1 -1\nC -1 1 -1 -1\nG -1 -1 1 -1\nT -1 -1 -1 1\n");
    return Stream.of(
        arguments(new String[] {"1", "3", "0.5", "0.5", "0.5"}, 1,
            "the mean score is 2.0: lambda and K exist only for a negative mean score"),
        arguments(new String[] {"--match", "1", "--mismatch", "3"}, 1, "the mean score is 2.5"),
        arguments(new String[] {"-2", "0", "1", "1", "1"}, 1, "no positive score"),
        arguments(new String[] {}, 2, "no scheme given; see --help"),
        arguments(new String[] {"--frobnicate", "x"}, 2, "unknown option --frobnicate"),
        arguments(new String[] {"--matrix"}, 2, "--matrix needs a value"),
        arguments(new String[] {"--match", "1"}, 2, "both --match and --mismatch"),
        arguments(new String[] {"--match", "x", "--mismatch", "-1"}, 2,
            "--match is \"x\", not an integer"),
        arguments(new String[] {"BLOSUM80"}, 2,
            "no file is named BLOSUM80, and no built-in matrix is named \"BLOSUM80\"; there are"),
        arguments(new String[] {"--matrix", "PAM30", "--freqs", "nowhere.txt"}, 2,
            "no file is named nowhere.txt, and no built-in frequencies are named \"nowhere.txt\""),
        arguments(new String[] {"--matrix", broken.toString()}, 2,
            broken + ": line 3, column 6: the score of C against C is \"one\", not an integer"),
        arguments(new String[] {"-1", "1", "0.5", "x", "0.5"}, 2,
            "the probability of score 0 is \"x\", not a number"),
        arguments(new String[] {"-1", "1", "0.5", "0.5"}, 2,
            "scores -1 to 1 need 3 probabilities, but 2 were given"),
        arguments(new String[] {"-1", "1", "0.5", "NaN", "0.5"}, 2,
            "the probability of score 0 is NaN"),
        arguments(new String[] {"--matrix", dnaN.toString(), "--freqs", "robinson1991"}, 2,
            "the query frequencies name R, which is not one of the matrix's letters \"ACGTN\""),
        arguments(new String[] {"--matrix", dnaN.toString(), "--freqs", uniform.toString()}, 2,
            "the query frequencies lack N, letter of the matrix: give it a frequency (0 for a"
                + " letter that never occurs), or let the frequencies leave it out with --ignore"
                + " \"N\""),
        arguments(new String[] {"--matrix", dnaN.toString(), "--ignore", "NU"}, 2,
            "the letters to ignore name U"),
        arguments(new String[] {"--match", "1", "--mismatch", "-3", "--ignore", "N"}, 2,
            "--ignore goes with --matrix only"),
        arguments(new String[] {"--matrix", dir.toString()}, 2,
            dir + " is a directory, not a table file"),
        arguments(new String[] {"--matrix", "/dev/zero"}, 2,
            "/dev/zero: line 1, column 8388609: the text goes on past 8388608 bytes (8 MiB)"),
        // 30 bytes of matrix that would keep the statistics busy for years.
        arguments(new String[] {"--match", "2000000", "--mismatch", "-2000000"}, 2,
            "the scores -2000000 to 2000000 span 4000000, more than the 10000 this command"
                + " computes (the time grows with the span)"),
        arguments(new String[] {"--matrix", wide.toString(), "--freqs", uniform.toString()}, 2,
            "span 10001, more than the 10000"));
  }

  @ParameterizedTest
  @MethodSource
  void badInput(String[] args, int status, String message) {
    Run run = new Run(args);
    assertAll(
        () -> assertEquals(status, run.status, "status"),
        () -> assertEquals("", run.out, "standard output"),
        () -> assertTrue(run.err.startsWith("vardelune: ") && run.err.contains(message),
            () -> "standard error \"" + run.err + "\" lacks \"" + message + "\""),
        () -> assertEquals(1, run.err.split("\\R", -1).length - 1, "lines on standard error"));
  }

  static Stream<Arguments> helpExplainsEveryForm() {
    return Stream.of(arguments((Object) new String[] {"--help"}),
        arguments((Object) new String[] {"-h"}),
        arguments((Object) new String[] {"--matrix", "PAM30", "--help"}));
  }

  @ParameterizedTest
  @MethodSource
  void helpExplainsEveryForm(String[] args) {
    Run run = new Run(args);
    assertEquals(0, run.status);
    // The jar as it is named (here the test's own jar of the classes).
    assertTrue(run.out.matches("(?s)usage: java -jar [^ /]+\\.jar SCHEME\n.*"), run.out);
    assertTrue(run.out.contains("--enable-native-access=vardelune -p"), run.out);
    for (String form : new String[] {"NAME", "--matrix MATRIX", "--freqs FREQS", "--ignore",
        "--subject-freqs", "--match SCORE --mismatch SCORE", "LOW HIGH P...", "BLOSUM62",
        "PAM250", "Exit status"}) {
      assertTrue(run.out.contains(form), () -> "--help does not mention " + form);
    }
  }
}
