package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.regex.Pattern;

/**
 * The whitespace text format of matrices and frequency lists: words separated by blanks, one
 * record per line, everything from a {@code #} to the end of its line a comment, blank lines
 * ignored. Each word keeps its line and column, for the errors.
 */
final class Tables {
  private Tables() {}

  /** A number as the frequency files write it: decimal digits, an optional point and exponent. */
  private static final Pattern DECIMAL =
      Pattern.compile("[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?");

  /** The most letters a matrix may have: its scores are one array of letters² ints. */
  static final int MAX_LETTERS = 46340;

  /** One word of a line, with its place. */
  static final class Word {
    final String text;
    final int column;

    Word(String text, int column) {
      this.text = text;
      this.column = column;
    }
  }

  /** One line that holds words, with its number and the column one past its last character. */
  static final class Line {
    final int number;
    final int end;
    final List<Word> words;

    Line(int number, int end, List<Word> words) {
      this.number = number;
      this.end = end;
      this.words = words;
    }
  }

  /** The lines of {@code text} that hold words, comments removed. */
  static List<Line> lines(String text) {
    List<Line> lines = new ArrayList<>();
    if (text.startsWith("\uFEFF")) text = text.substring(1);  // a byte order mark
    String[] raw = text.split("\r?\n|\r", -1);
    for (int n = 0; n < raw.length; n++) {
      String line = raw[n];
      int hash = line.indexOf('#');
      if (hash >= 0) line = line.substring(0, hash);
      List<Word> words = new ArrayList<>();
      int i = 0;
      while (i < line.length()) {
        if (Character.isWhitespace(line.charAt(i))) {
          i++;
          continue;
        }
        int start = i;
        while (i < line.length() && !Character.isWhitespace(line.charAt(i))) i++;
        words.add(new Word(line.substring(start, i), start + 1));
      }
      if (!words.isEmpty()) lines.add(new Line(n + 1, line.length() + 1, words));
    }
    return lines;
  }

  /** The text of a file, for the readers; the file name becomes the errors' source. */
  static String read(Path file) throws IOException {
    return new String(Files.readAllBytes(file), StandardCharsets.UTF_8);
  }

  /** The text of a table in the jar, next to this class. */
  static String resource(String name) {
    try (InputStream in = Tables.class.getResourceAsStream("data/" + name)) {
      if (in == null) throw new IllegalStateException("the jar lacks its table " + name);
      return new String(in.readAllBytes(), StandardCharsets.UTF_8);
    } catch (IOException e) {
      throw new IllegalStateException("cannot read the jar's table " + name + ": " + e, e);
    }
  }

  /**
   * The name of a bundled table as its file is named, for a name in any case; {@code what} names
   * the kind of table in the error ("matrix is", "frequencies are").
   */
  static String bundledName(String name, List<String> names, String what) {
    if (name == null) throw new NullPointerException("name is null");
    String key = name.toUpperCase(Locale.ROOT);
    if (!names.contains(key)) {
      throw new IllegalArgumentException("no built-in " + what + " named \"" + name
          + "\"; there are " + String.join(", ", names));
    }
    return key;
  }

  static TableFormatException error(String source, Line line, Word word, String problem) {
    return new TableFormatException(source, line.number, word == null ? line.end : word.column,
        problem);
  }

  /** The one character a letter word must be. */
  static char letter(String source, Line line, Word word) {
    if (word.text.length() != 1) {
      throw error(source, line, word,
          "a letter must be one character, not \"" + word.text + "\"");
    }
    return word.text.charAt(0);
  }

  static int integer(String source, Line line, Word word, String what) {
    try {
      return Integer.parseInt(word.text);
    } catch (NumberFormatException e) {
      throw error(source, line, word, what + " is \"" + word.text + "\", not an integer"
          + (word.text.matches("[+-]?\\d+") ? " in the int range" : ""));
    }
  }

  /** A finite, non-negative decimal number. */
  static double frequency(String source, Line line, Word word, String what) {
    if (!DECIMAL.matcher(word.text).matches()) {
      throw error(source, line, word, what + " is \"" + word.text + "\", not a decimal number");
    }
    double v = Double.parseDouble(word.text);
    if (!(v >= 0) || Double.isInfinite(v)) {
      throw error(source, line, word,
          what + " is " + word.text + "; frequencies must be finite and not negative");
    }
    return v;
  }

  /** The letters of a string, checked to be distinct, for the factories. */
  static String distinctLetters(String letters, String what) {
    if (letters == null) throw new NullPointerException(what + " is null");
    if (letters.length() > MAX_LETTERS) {
      throw new IllegalArgumentException(what + " are " + letters.length() + ", more than the "
          + MAX_LETTERS + " a matrix can hold");
    }
    for (int i = 0; i < letters.length(); i++) {
      if (letters.indexOf(letters.charAt(i)) != i) {
        throw new IllegalArgumentException(what + " \"" + letters + "\" name "
            + letters.charAt(i) + " twice");
      }
    }
    return letters;
  }
}
