package vardelune;

import java.io.IOException;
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
 * ({@link #builtIn}).
 */
public final class SubstitutionMatrix {
  private static final List<String> BUILT_IN = List.of(
      "BLOSUM45", "BLOSUM50", "BLOSUM62", "BLOSUM90", "PAM30", "PAM70", "PAM250");

  /** The letters in the order of the header row. */
  private final String letters;

  /** scores[i * n + j]: the score of letters[i] in the query against letters[j] in the subject. */
  private final int[] scores;

  private SubstitutionMatrix(String letters, int[] scores) {
    this.letters = letters;
    this.scores = scores;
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
    return new SubstitutionMatrix(letters, flat);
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
   * Returns a matrix that the jar holds.
   *
   * @param name one of {@link #builtInNames()}, in any case
   * @return the matrix
   * @throws NullPointerException if {@code name} is null
   * @throws IllegalArgumentException if the jar holds no matrix of that name
   */
  public static SubstitutionMatrix builtIn(String name) {
    String key = Tables.bundledName(name, BUILT_IN, "matrix is");
    return parse(Tables.resource(key + ".txt"), key);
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
    List<Tables.Line> lines = Tables.lines(text);
    if (lines.isEmpty()) {
      throw new TableFormatException(source, 1, 1, "no header row of letters");
    }
    Tables.Line header = lines.get(0);
    StringBuilder letters = new StringBuilder();
    for (Tables.Word w : header.words) {
      char c = Tables.letter(source, header, w);
      if (letters.length() == Tables.MAX_LETTERS) {
        throw Tables.error(source, header, w, "more than " + Tables.MAX_LETTERS + " letters");
      }
      if (letters.indexOf(String.valueOf(c)) >= 0) {
        throw Tables.error(source, header, w, "the header names " + c + " twice");
      }
      letters.append(c);
    }
    int n = letters.length();
    int[] scores = new int[n * n];
    boolean[] seen = new boolean[n];
    for (Tables.Line line : lines.subList(1, lines.size())) {
      Tables.Word first = line.words.get(0);
      char a = Tables.letter(source, line, first);
      int i = letters.indexOf(String.valueOf(a));
      if (i < 0) {
        throw Tables.error(source, line, first, "a row for " + a + ", which the header lacks");
      }
      if (seen[i]) throw Tables.error(source, line, first, "a second row for " + a);
      seen[i] = true;
      int found = line.words.size() - 1;
      if (found != n) {
        throw Tables.error(source, line, found > n ? line.words.get(n + 1) : null,
            "expected " + n + " scores after the letter " + a + ", found " + found);
      }
      for (int j = 0; j < n; j++) {
        scores[i * n + j] = Tables.integer(source, line, line.words.get(j + 1),
            "the score of " + a + " against " + letters.charAt(j));
      }
    }
    for (int i = 0; i < n; i++) {
      if (!seen[i]) {
        throw Tables.error(source, header, header.words.get(i),
            "the header names " + letters.charAt(i) + ", but no row for it follows");
      }
    }
    return new SubstitutionMatrix(letters.toString(), scores);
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
   * @return whether {@code other} is a matrix with the same letters in the same order and the same
   *     scores
   */
  @Override
  public boolean equals(Object other) {
    return other instanceof SubstitutionMatrix
        && letters.equals(((SubstitutionMatrix) other).letters)
        && Arrays.equals(scores, ((SubstitutionMatrix) other).scores);
  }

  /**
   * Returns a hash code consistent with {@link #equals}.
   *
   * @return the hash code of the letters and scores
   */
  @Override
  public int hashCode() {
    return 31 * letters.hashCode() + Arrays.hashCode(scores);
  }

  /**
   * Describes the matrix for logs.
   *
   * @return for example {@code SubstitutionMatrix[letters ARNDCQEGHILKMFPSTWYVBZX*, scores -4 to
   *     11]}
   */
  @Override
  public String toString() {
    int min = Integer.MAX_VALUE;
    int max = Integer.MIN_VALUE;
    for (int s : scores) {
      min = Math.min(min, s);
      max = Math.max(max, s);
    }
    return "SubstitutionMatrix[letters " + letters + ", scores " + min + " to " + max + "]";
  }
}
