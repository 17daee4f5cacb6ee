package vardelune.examples;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.TreeSet;
import vardelune.FilterSequence;

/**
 * Calls libvardelune from Java and prints lambda and K of a few scoring schemes beside their
 * reference values, or of a scheme given on the command line.
 *
 * <pre>
 *   Demo                              the built-in schemes
 *   Demo LOW HIGH P...                probabilities (or counts) of the scores LOW..HIGH
 *   Demo --matrix FILE --freqs FILE   a substitution matrix and background frequencies
 * </pre>
 *
 * The system property {@code vardelune.demo.data} names the directory of the built-in data files.
 * Exit status: 0 when the library computed a result, 1 when it rejected the scheme, 2 for a usage
 * or file error.
 */
public final class Demo {
  private static final String USAGE = String.join("\n",
      "usage: demo                              the built-in schemes",
      "       demo LOW HIGH P...                probabilities (or counts) of scores LOW..HIGH",
      "       demo --matrix FILE --freqs FILE   a substitution matrix and letter frequencies");

  private static final FilterSequence LIBRARY = new FilterSequence();

  /** A usage or file error: reported as it is, with exit status 2. */
  static final class DemoError extends Exception {
    DemoError(String message) {
      super(message);
    }
  }

  /** The scores low..high and the probability (or count) of each, as CalculateVar takes them. */
  static final class Scheme {
    final String title;
    final int low;
    final int high;
    final double[] r;
    final List<String> notes = new ArrayList<>();
    boolean showDistribution;

    Scheme(String title, int low, int high, double[] r) {
      this.title = title;
      this.low = low;
      this.high = high;
      this.r = r;
    }

    /** The mean score over the scores low..high, NaN when they carry no weight. */
    double mean() {
      double sum = 0;
      double weighted = 0;
      int n = (int) Math.min(r.length, (long) high - low + 1);
      for (int i = 0; i < n; i++) {
        sum += r[i];
        weighted += ((long) low + i) * r[i];
      }
      return weighted / sum;
    }
  }

  public static void main(String[] args) {
    Locale.setDefault(Locale.ROOT);
    int status;
    try {
      status = run(args);
    } catch (DemoError e) {
      System.err.println("demo: " + e.getMessage());
      status = 2;
    }
    System.exit(status);
  }

  private static int run(String[] args) throws DemoError {
    if (args.length == 0) {
      builtIn();
      return 0;
    }
    if (args[0].equals("-h") || args[0].equals("--help")) {
      System.out.println(USAGE);
      return 0;
    }
    Scheme scheme = args[0].startsWith("--") ? fromMatrixOptions(args) : fromNumbers(args);
    return custom(scheme);
  }

  // ---- the built-in schemes ---------------------------------------------------------------

  private static void builtIn() throws DemoError {
    String data = System.getProperty("vardelune.demo.data", "examples/data");
    Path matrix = Paths.get(data, "blosum62.txt");
    Path freqs = Paths.get(data, "robinson.txt");

    Scheme dna = matchMismatch("DNA +1/-3, uniform bases", 1, -3, 4);
    Scheme walk = new Scheme("+/-1, p = 3/4 and 1/4", -1, 1, new double[] {0.75, 0, 0.25});
    Scheme blosum = fromMatrix("BLOSUM62, Robinson freqs", matrix, freqs);

    System.out.println("Karlin-Altschul lambda and K of ungapped scoring schemes,"
        + " from libvardelune");
    System.out.println();
    String row = "%-26s  %-10s  %-10s  %-10s  %-10s  %s%n";
    System.out.printf("%28s%s  %s%n", "", "------- lambda -------", "---------- K ---------");
    System.out.printf(row, "scheme", "library", "reference", "library", "reference", "reference");
    printRow(row, dna, "1.374", "0.711", "published");
    double walkK = printRow(row, walk, fixed(Math.log(3)), fixed(1.0 / 3), "exact: ln 3 and 1/3");
    printRow(row, blosum, "0.3176", "0.134", "published");
    System.out.println();
    System.out.println("For steps +1 and -1 with probabilities p < q, lambda = ln(q/p) and"
        + " K = (q - p)^2 / q.");
    System.out.println("The library stops the series of K after its first term under 1e-4,"
        + " which leaves K a");
    System.out.printf("little above its exact value: for the +/-1 scheme by %.2f %%.%n",
        (walkK * 3 - 1) * 100);
    System.out.println();
    System.out.println("Your own scheme:  make demo ARGS=\"LOW HIGH P...\"");
    System.out.println("                  make demo ARGS=\"--matrix FILE --freqs FILE\"");
  }

  /** Prints one row of the table and returns the K of it. */
  private static double printRow(String row, Scheme s, String lambda, String K, String source) {
    double[] result = LIBRARY.CalculateVar(s.low, s.high, s.r);
    System.out.printf(row, s.title, fixed(result[0]), lambda, fixed(result[1]), K, source);
    return result[1];
  }

  private static String fixed(double v) {
    return String.format("%.6f", v);
  }

  /** Two sequences over `letters` equally likely letters: a match with probability 1/letters. */
  static Scheme matchMismatch(String title, int match, int mismatch, int letters) {
    double[] r = new double[match - mismatch + 1];
    r[0] = 1 - 1.0 / letters;
    r[match - mismatch] = 1.0 / letters;
    return new Scheme(title, mismatch, match, r);
  }

  // ---- a scheme of the user's --------------------------------------------------------------

  private static int custom(Scheme s) {
    double[] result;
    try {
      result = LIBRARY.CalculateVar(s.low, s.high, s.r);
    } catch (IllegalArgumentException | NullPointerException e) {
      System.err.println("demo: the library rejected the scheme:");
      System.err.println("  " + e.getClass().getSimpleName() + ": " + e.getMessage());
      return 1;
    }
    long n = (long) s.high - s.low + 1;
    if (s.r.length > n) {
      s.notes.add((s.r.length - n) + " value(s) after score " + s.high + " take no part");
    }
    System.out.println(s.title);
    System.out.printf("  scores %d to %d, mean score %.4f%n", s.low, s.high, s.mean());
    if (s.showDistribution) printDistribution(s);
    System.out.println();
    System.out.println("  lambda  " + result[0]);
    System.out.println("  K       " + result[1]);
    explain(s, result);
    if (!s.notes.isEmpty()) {
      System.out.println();
      for (String note : s.notes) System.out.println("note: " + note);
    }
    return 0;
  }

  private static void printDistribution(Scheme s) {
    double sum = 0;
    for (double v : s.r) sum += v;
    System.out.println();
    System.out.println("  score  probability");
    for (int i = 0; i < s.r.length; i++) {
      System.out.printf("  %5d  %.8f%n", s.low + i, s.r[i] / sum);
    }
  }

  /** What a NaN, an infinity or a meaningless value in the result comes from. */
  private static void explain(Scheme s, double[] result) {
    double sum = 0;
    for (int i = 0; i <= s.high - s.low; i++) sum += s.r[i];
    if (sum == 0) {
      s.notes.add("every probability is zero, so lambda and K are NaN");
    } else if (s.r[s.high - s.low] == 0) {
      s.notes.add("the highest score, " + s.high + ", has probability 0, so lambda and K are NaN"
          + "\n      (make HIGH the highest score that occurs)");
    } else if (!(s.mean() < 0)) {
      s.notes.add("the mean score is not negative, so there is no positive lambda:"
          + "\n      these values mean nothing");
    } else if (Double.isInfinite(result[0])) {
      s.notes.add("exp((low - 1) lambda) underflows at the start of Newton's method,"
          + "\n      so lambda and K come out infinite");
    }
  }

  private static Scheme fromNumbers(String[] args) throws DemoError {
    if (args.length < 3) {
      throw new DemoError("give LOW, HIGH and at least one probability\n" + USAGE);
    }
    int low = parseInt(args[0], "LOW");
    int high = parseInt(args[1], "HIGH");
    double[] r = new double[args.length - 2];
    for (int i = 0; i < r.length; i++) r[i] = parseDouble(args[i + 2], "probability " + (i + 1));
    return new Scheme("Scheme from the command line, " + r.length + " value(s)", low, high, r);
  }

  private static Scheme fromMatrixOptions(String[] args) throws DemoError {
    Path matrix = null;
    Path freqs = null;
    for (int i = 0; i < args.length; i++) {
      String option = args[i];
      if (!option.equals("--matrix") && !option.equals("--freqs")) {
        throw new DemoError("unknown option " + option + "\n" + USAGE);
      }
      if (i + 1 == args.length) throw new DemoError(option + " needs a file name");
      Path file = Paths.get(args[++i]);
      if (option.equals("--matrix")) {
        matrix = file;
      } else {
        freqs = file;
      }
    }
    if (matrix == null || freqs == null) {
      throw new DemoError("give both --matrix FILE and --freqs FILE\n" + USAGE);
    }
    return fromMatrix("Scheme: matrix " + matrix + ", frequencies " + freqs, matrix, freqs);
  }

  private static int parseInt(String text, String what) throws DemoError {
    try {
      return Integer.parseInt(text);
    } catch (NumberFormatException e) {
      throw new DemoError(what + " must be an integer, not \"" + text + "\"");
    }
  }

  private static double parseDouble(String text, String what) throws DemoError {
    try {
      return Double.parseDouble(text);
    } catch (NumberFormatException e) {
      throw new DemoError(what + " must be a number, not \"" + text + "\"");
    }
  }

  // ---- substitution matrices ---------------------------------------------------------------

  /** The non-blank lines of a file with '#' comments removed, each with its line number. */
  private static List<Map.Entry<Integer, String[]>> lines(Path file) throws DemoError {
    List<String> text;
    try {
      text = Files.readAllLines(file);
    } catch (NoSuchFileException e) {
      throw new DemoError("cannot read " + file + ": no such file");
    } catch (IOException e) {
      throw new DemoError("cannot read " + file + ": " + e);
    }
    List<Map.Entry<Integer, String[]>> lines = new ArrayList<>();
    for (int i = 0; i < text.size(); i++) {
      String line = text.get(i);
      int hash = line.indexOf('#');
      if (hash >= 0) line = line.substring(0, hash);
      line = line.trim();
      if (!line.isEmpty()) lines.add(Map.entry(i + 1, line.split("\\s+")));
    }
    return lines;
  }

  /**
   * The score distribution of a substitution matrix when both sequences draw their letters
   * independently from the same frequencies: p(s) is the sum of f(a) f(b) over the pairs a, b
   * with M[a][b] = s. The frequencies need not sum to 1; the library normalises.
   */
  static Scheme fromMatrix(String title, Path matrixFile, Path freqsFile)
      throws DemoError {
    Map<String, Double> freq = new LinkedHashMap<>();
    for (Map.Entry<Integer, String[]> line : lines(freqsFile)) {
      String[] t = line.getValue();
      String where = freqsFile + ":" + line.getKey() + ": ";
      if (t.length != 2) throw new DemoError(where + "expected a letter and a frequency");
      double f = parseDouble(t[1], where + "the frequency of " + t[0]);
      // The library would see only the products, where a bad frequency can hide (two negatives
      // make a positive), so the file is checked here.
      if (!(f >= 0) || Double.isInfinite(f)) {
        throw new DemoError(where + "the frequency of " + t[0] + " is " + f
            + "; frequencies must be finite and not negative");
      }
      if (freq.put(t[0], f) != null) throw new DemoError(where + t[0] + " is given twice");
    }
    if (freq.isEmpty()) throw new DemoError(freqsFile + " holds no frequencies");

    List<Map.Entry<Integer, String[]>> lines = lines(matrixFile);
    if (lines.size() < 2) {
      throw new DemoError(matrixFile + " needs a header row of letters and one row per letter");
    }
    String[] columns = lines.get(0).getValue();
    List<String> rows = new ArrayList<>();
    List<int[]> scores = new ArrayList<>();
    for (Map.Entry<Integer, String[]> line : lines.subList(1, lines.size())) {
      String[] t = line.getValue();
      String where = matrixFile + ":" + line.getKey() + ": ";
      if (t.length != columns.length + 1) {
        throw new DemoError(where + "expected " + columns.length + " scores after " + t[0]
            + ", found " + (t.length - 1));
      }
      if (rows.contains(t[0])) throw new DemoError(where + "a second row for " + t[0]);
      int[] row = new int[columns.length];
      for (int j = 0; j < row.length; j++) {
        row[j] = parseInt(t[j + 1], where + "the score of " + t[0] + " against " + columns[j]);
      }
      rows.add(t[0]);
      scores.add(row);
    }

    TreeSet<String> unpriced = new TreeSet<>();
    for (String a : rows) if (!freq.containsKey(a)) unpriced.add(a);
    for (String b : columns) if (!freq.containsKey(b)) unpriced.add(b);
    TreeSet<String> unused = new TreeSet<>(freq.keySet());
    unused.removeIf(x -> rows.contains(x) || List.of(columns).contains(x));

    // The range runs over the pairs that can occur, so that the lowest and highest scores carry
    // weight; only when no pair has any weight does it fall back to every pair.
    long low = Long.MAX_VALUE;
    long high = Long.MIN_VALUE;
    for (boolean weighted : new boolean[] {true, false}) {
      for (int i = 0; i < rows.size(); i++) {
        for (int j = 0; j < columns.length; j++) {
          Double fa = freq.get(rows.get(i));
          Double fb = freq.get(columns[j]);
          if (fa == null || fb == null || (weighted && fa * fb == 0)) continue;
          low = Math.min(low, scores.get(i)[j]);
          high = Math.max(high, scores.get(i)[j]);
        }
      }
      if (low <= high) break;
    }
    if (low > high) throw new DemoError("no letter of " + matrixFile + " has a frequency");

    // Beyond this width the library rejects the scheme whatever r holds, so r is left empty
    // rather than built at a size Java may not even allow.
    boolean tooWide = 500 * (high - low) + 1 > Integer.MAX_VALUE;
    double[] r = new double[tooWide ? 0 : (int) (high - low + 1)];
    if (!tooWide) {
      for (int i = 0; i < rows.size(); i++) {
        for (int j = 0; j < columns.length; j++) {
          Double fa = freq.get(rows.get(i));
          Double fb = freq.get(columns[j]);
          int s = scores.get(i)[j];
          if (fa == null || fb == null || s < low || s > high) continue;
          r[(int) (s - low)] += fa * fb;
        }
      }
    }
    Scheme scheme = new Scheme(title, (int) low, (int) high, r);
    scheme.showDistribution = true;
    if (!unpriced.isEmpty()) {
      scheme.notes.add(String.join(" ", unpriced) + (unpriced.size() == 1 ? " has" : " have")
          + " no frequency and take" + (unpriced.size() == 1 ? "s" : "") + " no part");
    }
    if (!unused.isEmpty()) {
      scheme.notes.add("frequencies for letters not in the matrix are ignored: "
          + String.join(" ", unused));
    }
    return scheme;
  }
}
