package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * A substitution matrix: an integer score for every pair of letters, the first letter from the
 * query, the second from the subject. Immutable and safe to share between threads.
 *
 * <p>The text format ({@link #parse}, {@link #read}) is the usual one: a header row of letters,
 * then one row per letter, starting with that letter and holding one score per header letter, in
 * the header's order; words are separated by blanks; a {@code #} starts a comment that runs to the
 * end of its line; blank lines are ignored. Every header letter must have exactly one row, in any
 * order; a letter is one character, and upper and lower case are different letters.
 *
 * <pre>{@code
 * # a DNA matrix
 *    A  C  G  T
 * A  1 -3 -3 -3
 * C -3  1 -3 -3
 * G -3 -3  1 -3
 * T -3 -3 -3  1
 * }</pre>
 *
 * <p>The jar holds BLOSUM45 and BLOSUM50 (1/3-bit units), BLOSUM62 and BLOSUM90 (1/2-bit units),
 * after Henikoff &amp; Henikoff (1992, PNAS 89:10915), and PAM30, PAM70 (1/2-bit units) and PAM250
 * (1/3-bit units), after Dayhoff, Schwartz &amp; Orcutt (1978, Atlas of Protein Sequence and
 * Structure 5 suppl. 3), each over the 20 amino acids and B, Z, X and {@code *}
 * ({@link #builtIn}), which they let frequencies leave out ({@link #ignoring}).
 *
 * <p>Files and streams are read as UTF-8, to 8 MiB at most. A matrix of n letters is read in
 * time and memory in proportion to its text: its rows are stored as they arrive, and a header of
 * more than 46,340 letters (the most whose n&sup2; scores fit one array) is refused at the first
 * letter too many.
 *
 * <pre>{@code
 * SubstitutionMatrix blosum62 = SubstitutionMatrix.builtIn("BLOSUM62");
 * int wf = blosum62.score('W', 'F');                                  // 1
 * SubstitutionMatrix mine = SubstitutionMatrix.read(Path.of("dna.txt")); // the text above
 * ScoringScheme scheme = ScoringScheme.fromMatrix(mine, Frequencies.uniform("ACGT"));
 * }</pre>
 */
public final class SubstitutionMatrix {
  private static final List<String> BUILT_IN = List.of(
      "BLOSUM45", "BLOSUM50", "BLOSUM62", "BLOSUM90", "PAM30", "PAM70", "PAM250");

  /** The letters in the order of the header row. */
  private final String letters;

  /** scores[i * n + j]: the score of letters[i] in the query against letters[j] in the subject. */
  private final int[] scores;

  /** The letters that frequencies may leave out, in the order of {@link #letters}. */
  private final String ignorable;

  /** The letters the bundled matrices let frequencies leave out: the ambiguity codes. */
  private static final String AMBIGUITY_CODES = "BZX*";

  private SubstitutionMatrix(String letters, int[] scores, String ignorable) {
    this.letters = letters;
    this.scores = scores;
    this.ignorable = ignorable;
  }

  /**
   * Returns the matrix with these letters and scores (copied).
   *
   * @param letters the letters, distinct, in the order of the rows and columns
   * @param scores {@code scores[i][j]}, the score of {@code letters.charAt(i)} in the query
   *     against {@code letters.charAt(j)} in the subject; one row and one column per letter
   * @return the matrix
   * @throws NullPointerException if an argument or a row is null
   * @throws IllegalArgumentException if there are no letters, a letter appears twice, or
   *     {@code scores} is not square with one row and one column per letter
   */
  public static SubstitutionMatrix of(String letters, int[][] scores) {
    Tables.distinctLetters(letters, "the letters");
    if (scores == null) throw new NullPointerException("scores is null");
    int n = letters.length();
    if (n == 0) throw new IllegalArgumentException("a matrix needs at least one letter");
    if (scores.length != n) {
      throw new IllegalArgumentException(
          "scores has " + scores.length + " rows for the " + n + " letters " + letters);
    }
    int[] flat = new int[n * n];
    for (int i = 0; i < n; i++) {
      if (scores[i] == null) throw new NullPointerException("scores[" + i + "] is null");
      if (scores[i].length != n) {
        throw new IllegalArgumentException("scores[" + i + "] (the row of "
            + letters.charAt(i) + ") has " + scores[i].length + " scores for " + n + " letters");
      }
      System.arraycopy(scores[i], 0, flat, i * n, n);
    }
    return new SubstitutionMatrix(letters, flat, "");
  }

  /**
   * Reads a matrix from text in the format described above.
   *
   * @param text the text
   * @return the matrix
   * @throws NullPointerException if {@code text} is null
   * @throws TableFormatException if the text is malformed; the message names line and column
   */
  public static SubstitutionMatrix parse(String text) {
    if (text == null) throw new NullPointerException("text is null");
    return parse(text, null);
  }

  /**
   * Reads a matrix from a file in the format described above, as UTF-8.
   *
   * @param file the file
   * @return the matrix
   * @throws NullPointerException if {@code file} is null
   * @throws IOException if the file cannot be read
   * @throws TableFormatException if the file is malformed; the message names the file, line and
   *     column
   */
  public static SubstitutionMatrix read(Path file) throws IOException {
    if (file == null) throw new NullPointerException("file is null");
    return parse(Tables.read(file), file.toString());
  }

  /**
   * Reads a matrix from a stream in the format described above, as UTF-8, to the end of the
   * stream (which is left open).
   *
   * @param in the stream
   * @return the matrix
   * @throws NullPointerException if {@code in} is null
   * @throws IOException if the stream cannot be read
   * @throws TableFormatException if the text is malformed, not UTF-8 or longer than 8 MiB; the
   *     message names line and column
   */
  public static SubstitutionMatrix read(InputStream in) throws IOException {
    if (in == null) throw new NullPointerException("in is null");
    return parse(Tables.read(in, null), null);
  }

  /**
   * Returns a matrix that the jar holds.
   *
   * @param name one of {@link #builtInNames()}, in any case
   * @return the matrix
   * @throws NullPointerException if {@code name} is null
   * @throws IllegalArgumentException if the jar holds no matrix of that name
   */
  public static SubstitutionMatrix builtIn(String name) {
    String key = Tables.bundledName(name, BUILT_IN, "matrix is");
    return parse(Tables.resource(key), key).ignoring(AMBIGUITY_CODES);
  }

  /**
   * Returns the names of the matrices that the jar holds.
   *
   * @return BLOSUM45, BLOSUM50, BLOSUM62, BLOSUM90, PAM30, PAM70 and PAM250, an unmodifiable list
   */
  public static List<String> builtInNames() {
    return BUILT_IN;
  }

  static SubstitutionMatrix parse(String text, String source) {
    // A line keeps no more words than a row of the most letters can use: a header of a million
    // words is refused at the first one too many, not read whole.
    Tables.Lines lines = new Tables.Lines(text, Tables.MAX_LETTERS + 1);
    Tables.Line header = lines.next();
    if (header == null) {
      throw new TableFormatException(source, 1, 1, "no header row of letters");
    }
    // Where each letter is in the header (its index + 1), so that each lookup takes one step.
    int[] index = new int[Character.MAX_VALUE + 1];
    StringBuilder letters = new StringBuilder();
    for (Tables.Word w : header.words) {
      char c = Tables.letter(source, header, w);
      if (letters.length() == Tables.MAX_LETTERS) {
        throw Tables.error(source, header, w, "more than " + Tables.MAX_LETTERS + " letters");
      }
      if (index[c] != 0) {
        throw Tables.error(source, header, w, "the header names " + Tables.show(c) + " twice");
      }
      letters.append(c);
      index[c] = letters.length();
    }
    int n = letters.length();
    // Each row is allocated as it arrives, after its words were counted: the memory grows with
    // the text read, never to letters² ints for a header alone.
    int[][] rows = new int[n][];
    for (Tables.Line line = lines.next(); line != null; line = lines.next()) {
      Tables.Word first = line.words.get(0);
      char a = Tables.letter(source, line, first);
      int i = index[a] - 1;
      if (i < 0) {
        throw Tables.error(source, line, first, "a row for " + Tables.show(a)
            + ", which the header lacks" + caseHint(a, index));
      }
      if (rows[i] != null) {
        throw Tables.error(source, line, first, "a second row for " + Tables.show(a));
      }
      int found = line.count - 1;
      if (found != n) {
        throw Tables.error(source, line, found > n ? line.words.get(n + 1) : null,
            "expected " + n + " scores after the letter " + Tables.show(a) + ", found " + found);
      }
      int[] row = new int[n];
      for (int j = 0; j < n; j++) {
        row[j] = Tables.integer(source, line, line.words.get(j + 1),
            "the score of " + Tables.show(a) + " against " + Tables.show(letters.charAt(j)));
      }
      rows[i] = row;
    }
    for (int i = 0; i < n; i++) {
      if (rows[i] == null) {
        throw Tables.error(source, header, header.words.get(i), "the header names "
            + Tables.show(letters.charAt(i)) + ", but no row for it follows");
      }
    }
    int[] scores = new int[n * n];
    for (int i = 0; i < n; i++) System.arraycopy(rows[i], 0, scores, i * n, n);
    return new SubstitutionMatrix(letters.toString(), scores, "");
  }

  /** A hint for a letter that is missing where the other case of it is present. */
  private static String caseHint(char c, int[] index) {
    char other = Character.isUpperCase(c) ? Character.toLowerCase(c) : Character.toUpperCase(c);
    return other != c && index[other] != 0
        ? " (case matters: the header has " + other + ")"
        : "";
  }

  /**
   * Returns this matrix with letters that frequencies may leave out. {@link
   * ScoringScheme#fromMatrix(SubstitutionMatrix, Frequencies, Frequencies)} refuses frequencies
   * that lack a letter of the matrix, naming the letters, unless the letter is one of these: a
   * letter named here and left out by the frequencies is left out of the scheme on that side, as
   * if it never occurred; one that has a frequency takes part like any other. The bundled
   * matrices let the ambiguity codes B, Z, X and {@code *} be left out, so that they go with the
   * 20 amino acids of {@link Frequencies#robinson1991()}.
   *
   * <pre>{@code
   * SubstitutionMatrix m = SubstitutionMatrix.read(Path.of("blosum62.txt")).ignoring("BZX*");
   * ScoringScheme scheme = ScoringScheme.fromMatrix(m, Frequencies.robinson1991());
   * }</pre>
   *
   * @param letters letters of the matrix, in any order; {@code ""} for none (frequencies must
   *     then name every letter)
   * @return the matrix with the same letters and scores, whose {@link #ignorable()} letters are
   *     these (replacing any it had)
   * @throws NullPointerException if {@code letters} is null
   * @throws IllegalArgumentException if a letter is not one of the matrix's or is named twice
   */
  public SubstitutionMatrix ignoring(String letters) {
    Tables.distinctLetters(letters, "the letters to ignore");
    StringBuilder ordered = new StringBuilder();
    for (int i = 0; i < letters.length(); i++) {
      if (this.letters.indexOf(letters.charAt(i)) < 0) {
        throw new IllegalArgumentException("the letters to ignore name "
            + Tables.show(letters.charAt(i)) + ", which is not one of the matrix's letters "
            + Tables.quote(this.letters));
      }
    }
    for (int i = 0; i < this.letters.length(); i++) {
      if (letters.indexOf(this.letters.charAt(i)) >= 0) ordered.append(this.letters.charAt(i));
    }
    return new SubstitutionMatrix(this.letters, scores, ordered.toString());
  }

  /**
   * Returns the letters that frequencies may leave out ({@link #ignoring}).
   *
   * @return those letters, in the order of {@link #letters()}: {@code "BZX*"} for the bundled
   *     matrices, {@code ""} for a matrix read or made, until {@link #ignoring} names some
   */
  public String ignorable() {
    return ignorable;
  }

  /**
   * Returns the letters of the matrix.
   *
   * @return the letters in the order of its rows and columns
   */
  public String letters() {
    return letters;
  }

  /**
   * Returns the score of a pair of letters.
   *
   * @param query the letter in the query
   * @param subject the letter in the subject
   * @return the score of {@code query} against {@code subject}
   * @throws IllegalArgumentException if the matrix lacks one of the letters
   */
  public int score(char query, char subject) {
    return scores[index(query, "query") * letters.length() + index(subject, "subject")];
  }

  /** The score of the i-th letter against the j-th, for the scheme's sums. */
  int scoreAt(int i, int j) {
    return scores[i * letters.length() + j];
  }

  private int index(char letter, String what) {
    int i = letters.indexOf(letter);
    if (i < 0) {
      throw new IllegalArgumentException("the " + what + " letter " + letter
          + " is not one of the matrix's letters " + letters);
    }
    return i;
  }

  /**
   * Returns the scores as a new array.
   *
   * @return {@code scores[i][j]}, the score of {@code letters().charAt(i)} in the query against
   *     {@code letters().charAt(j)} in the subject
   */
  public int[][] scores() {
    int n = letters.length();
    int[][] copy = new int[n][];
    for (int i = 0; i < n; i++) copy[i] = Arrays.copyOfRange(scores, i * n, i * n + n);
    return copy;
  }

  /**
   * Compares letters and scores.
   *
   * @param other the object to compare with
   * @return whether {@code other} is a matrix with the same letters in the same order, the same
   *     scores and the same {@link #ignorable()} letters
   */
  @Override
  public boolean equals(Object other) {
    return other instanceof SubstitutionMatrix
        && letters.equals(((SubstitutionMatrix) other).letters)
        && Arrays.equals(scores, ((SubstitutionMatrix) other).scores)
        && ignorable.equals(((SubstitutionMatrix) other).ignorable);
  }

  /**
   * Returns a hash code consistent with {@link #equals}.
   *
   * @return the hash code of the letters and scores
   */
  @Override
  public int hashCode() {
    return (31 * letters.hashCode() + Arrays.hashCode(scores)) * 31 + ignorable.hashCode();
  }

  /**
   * Describes the matrix for logs.
   *
   * @return for example {@code SubstitutionMatrix[letters ARNDCQEGHILKMFPSTWYVBZX*, scores -4 to
   *     11, ignorable BZX*]}
   */
  @Override
  public String toString() {
    int min = Integer.MAX_VALUE;
    int max = Integer.MIN_VALUE;
    for (int s : scores) {
      min = Math.min(min, s);
      max = Math.max(max, s);
    }
    return "SubstitutionMatrix[letters " + letters + ", scores " + min + " to " + max
        + (ignorable.isEmpty() ? "" : ", ignorable " + ignorable) + "]";
  }
}
