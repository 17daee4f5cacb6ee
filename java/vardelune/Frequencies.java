package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.List;

/**
 * Background frequencies of letters: how often each letter occurs in the query or in the subject.
 * The values are kept as given: they need not sum to 1 (counts will do), because the statistics
 * normalise the score probabilities built from them. Immutable and safe to share between threads.
 *
 * <p>The text format ({@link #parse}, {@link #read}) has one letter and its frequency per line,
 * separated by blanks, the frequency a decimal number ({@code 0.07805}, {@code 7.805e-2}); a
 * {@code #} starts a comment that runs to the end of its line; blank lines are ignored.
 *
 * <p>The jar holds the amino-acid frequencies of Robinson &amp; Robinson (1991, PNAS 88:8880),
 * {@link #robinson1991()}.
 *
 * <p>Files and streams are read as UTF-8 (a byte that is not is refused at its line and column)
 * and to 8 MiB at most; a longer text is refused where the limit falls, so that a wrong file (a
 * device, a database) gives a prompt error instead of filling the memory.
 *
 * <pre>{@code
 * Frequencies robinson = Frequencies.robinson1991();          // the 20 amino acids
 * Frequencies gc = Frequencies.of("ACGT", 0.2, 0.3, 0.3, 0.2); // a GC-rich genome
 * Frequencies counts = Frequencies.parse("A 30\nC 20\nG 20\nT 30\n");
 * double a = counts.frequency('A');                            // 30.0, as given
 * }</pre>
 */
public final class Frequencies {
  private static final List<String> BUILT_IN = List.of("ROBINSON1991");

  private final String letters;
  private final double[] values;

  private Frequencies(String letters, double[] values) {
    this.letters = letters;
    this.values = values;
  }

  /**
   * Returns the frequencies of these letters (the values are copied).
   *
   * @param letters the letters, distinct
   * @param values {@code values[i]}, the frequency of {@code letters.charAt(i)}
   * @return the frequencies
   * @throws NullPointerException if an argument is null
   * @throws IllegalArgumentException if there are no letters, a letter appears twice, the counts
   *     of letters and values differ, a value is negative, NaN or infinite, or every value is zero
   */
  public static Frequencies of(String letters, double... values) {
    Tables.distinctLetters(letters, "the letters");
    if (values == null) throw new NullPointerException("values is null");
    if (values.length != letters.length()) {
      throw new IllegalArgumentException(values.length + " values for the "
          + letters.length() + " letters " + letters);
    }
    double[] copy = values.clone();
    for (int i = 0; i < copy.length; i++) {
      if (!(copy[i] >= 0) || Double.isInfinite(copy[i])) {
        throw new IllegalArgumentException("the frequency of " + letters.charAt(i) + " is "
            + copy[i] + "; frequencies must be finite and not negative");
      }
    }
    return checked(letters, copy);
  }

  /**
   * Returns equal frequencies for these letters.
   *
   * @param letters the letters, distinct, for example {@code "ACGT"}
   * @return frequency 1/n for each of the n letters
   * @throws NullPointerException if {@code letters} is null
   * @throws IllegalArgumentException if there are no letters or a letter appears twice
   */
  public static Frequencies uniform(String letters) {
    Tables.distinctLetters(letters, "the letters");
    double[] values = new double[letters.length()];
    Arrays.fill(values, 1.0 / letters.length());
    return checked(letters, values);
  }

  /**
   * Reads frequencies from text in the format described above.
   *
   * @param text the text
   * @return the frequencies
   * @throws NullPointerException if {@code text} is null
   * @throws TableFormatException if the text is malformed (the message names line and column), a
   *     letter appears twice or every frequency is zero
   */
  public static Frequencies parse(String text) {
    if (text == null) throw new NullPointerException("text is null");
    return parse(text, null);
  }

  /**
   * Reads frequencies from a file in the format described above, as UTF-8.
   *
   * @param file the file
   * @return the frequencies
   * @throws NullPointerException if {@code file} is null
   * @throws IOException if the file cannot be read
   * @throws TableFormatException if the file is malformed (the message names the file, line and
   *     column), a letter appears twice or every frequency is zero
   */
  public static Frequencies read(Path file) throws IOException {
    if (file == null) throw new NullPointerException("file is null");
    return parse(Tables.read(file), file.toString());
  }

  /**
   * Reads frequencies from a stream in the format described above, as UTF-8, to the end of the
   * stream (which is left open).
   *
   * @param in the stream
   * @return the frequencies
   * @throws NullPointerException if {@code in} is null
   * @throws IOException if the stream cannot be read
   * @throws TableFormatException if the text is malformed, not UTF-8 or longer than 8 MiB (the
   *     message names line and column), a letter appears twice or every frequency is zero
   */
  public static Frequencies read(InputStream in) throws IOException {
    if (in == null) throw new NullPointerException("in is null");
    return parse(Tables.read(in, null), null);
  }

  /**
   * Returns frequencies that the jar holds.
   *
   * @param name one of {@link #builtInNames()}, in any case
   * @return the frequencies
   * @throws NullPointerException if {@code name} is null
   * @throws IllegalArgumentException if the jar holds no frequencies of that name
   */
  public static Frequencies builtIn(String name) {
    String key = Tables.bundledName(name, BUILT_IN, "frequencies are");
    return parse(Tables.resource(key), key);
  }

  /**
   * Returns the names of the frequencies that the jar holds.
   *
   * @return ROBINSON1991, an unmodifiable list
   */
  public static List<String> builtInNames() {
    return BUILT_IN;
  }

  /**
   * Returns the amino-acid background frequencies published by Robinson &amp; Robinson (1991),
   * "Distribution of glutamine and asparagine residues and their near neighbors in peptides and
   * proteins", PNAS 88:8880-8884: the 20 standard amino acids, five decimals each, summing to 1.
   *
   * @return the frequencies of ARNDCQEGHILKMFPSTWYV
   */
  public static Frequencies robinson1991() {
    return builtIn("ROBINSON1991");
  }

  static Frequencies parse(String text, String source) {
    Tables.Lines lines = new Tables.Lines(text, 2);
    Tables.Line line = lines.next();
    if (line == null) throw new TableFormatException(source, 1, 1, "no frequencies");
    StringBuilder letters = new StringBuilder();
    double[] values = new double[16];
    boolean[] seen = new boolean[Character.MAX_VALUE + 1];
    Tables.Line last = line;
    for (; line != null; line = lines.next()) {
      last = line;
      Tables.Word first = line.words.get(0);
      char c = Tables.letter(source, line, first);
      if (line.count != 2) {
        throw Tables.error(source, line, line.count > 2 ? line.words.get(2) : null,
            "expected a letter and its frequency, found " + line.count + " word"
                + (line.count == 1 ? "" : "s"));
      }
      if (seen[c]) {
        throw Tables.error(source, line, first, "a second frequency for " + Tables.show(c));
      }
      seen[c] = true;
      if (letters.length() == values.length) values = Arrays.copyOf(values, 2 * values.length);
      values[letters.length()] = Tables.frequency(source, line, line.words.get(1),
          "the frequency of " + Tables.show(c));
      letters.append(c);
    }
    try {
      return checked(letters.toString(), Arrays.copyOf(values, letters.length()));
    } catch (IllegalArgumentException e) {
      throw new TableFormatException(source, last.number, 1, e.getMessage());
    }
  }

  private static Frequencies checked(String letters, double[] values) {
    if (letters.isEmpty()) throw new IllegalArgumentException("no letters");
    boolean any = false;
    for (double v : values) any |= v != 0;
    if (!any) throw new IllegalArgumentException("every frequency is zero");
    return new Frequencies(letters, values);
  }

  /**
   * Returns the letters that have a frequency.
   *
   * @return the letters in the order they were given
   */
  public String letters() {
    return letters;
  }

  /**
   * Returns the frequencies as a new array.
   *
   * @return {@code values[i]}, the frequency of {@code letters().charAt(i)}, as given
   */
  public double[] values() {
    return values.clone();
  }

  /**
   * Returns the frequency of one letter.
   *
   * @param letter the letter
   * @return its frequency as given
   * @throws IllegalArgumentException if the letter has no frequency here
   */
  public double frequency(char letter) {
    int i = letters.indexOf(letter);
    if (i < 0) {
      throw new IllegalArgumentException("no frequency for " + letter + "; there are "
          + "frequencies for " + letters);
    }
    return values[i];
  }

  /** The frequency of the letter, or -1 for a letter without one, for the scheme's sums. */
  double frequencyOrNone(char letter) {
    int i = letters.indexOf(letter);
    return i < 0 ? -1 : values[i];
  }

  /**
   * Compares letters and values.
   *
   * @param other the object to compare with
   * @return whether {@code other} holds the same letters in the same order with the same values
   *     (compared as by {@link Double#equals})
   */
  @Override
  public boolean equals(Object other) {
    return other instanceof Frequencies && letters.equals(((Frequencies) other).letters)
        && Arrays.equals(values, ((Frequencies) other).values);
  }

  /**
   * Returns a hash code consistent with {@link #equals}.
   *
   * @return the hash code of the letters and values
   */
  @Override
  public int hashCode() {
    return 31 * letters.hashCode() + Arrays.hashCode(values);
  }

  /**
   * Describes the frequencies for logs.
   *
   * @return for example {@code Frequencies[A 0.25, C 0.25, G 0.25, T 0.25]}
   */
  @Override
  public String toString() {
    StringBuilder s = new StringBuilder("Frequencies[");
    for (int i = 0; i < values.length; i++) {
      if (i > 0) s.append(", ");
      s.append(letters.charAt(i)).append(' ').append(values[i]);
    }
    return s.append(']').toString();
  }
}
