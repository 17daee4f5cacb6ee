package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;

/**
 * The whitespace text format of matrices and frequency lists: words separated by blanks, one
 * record per line, everything from a {@code #} to the end of its line a comment, blank lines
 * ignored. Each word keeps its line and column, for the errors.
 *
 * <p>Everything here takes time and memory in proportion to the text: lines are scanned one at a
 * time, a line keeps only as many words as its reader can use, numbers are checked by a scan
 * rather than a backtracking pattern, and a file or stream is read to {@link #MAX_BYTES} and no
 * further.
 *
 * <p>The tables the jar bundles, matrices and frequencies alike, follow one naming rule: a table's
 * name is its file's name in {@code vardelune/data/} without {@code .txt}, in upper case, as the
 * {@code builtInNames()} of its class list it ({@code BLOSUM62.txt}, {@code ROBINSON1991.txt}). A
 * caller may give the name in any case ({@code "blosum62"}, {@code "Robinson1991"}): it is
 * upper-cased in the root locale, so that a Turkish default locale does not turn an i into an
 * I with a dot, before it is looked up ({@link #bundledName}, {@link #resource}).
 */
final class Tables {
  private Tables() {}

  /**
   * The most bytes a table file or stream may hold, 8 MiB: room for a matrix of a thousand
   * letters, while the bundled tables hold about 3 KB.
   */
  static final int MAX_BYTES = 8 << 20;

  /** The most letters a matrix may have: its scores are one array of letters² ints. */
  static final int MAX_LETTERS = 46340;

  /** The most characters of a word or a name that a message quotes. */
  private static final int EXCERPT = 24;

  /** One word of a line, with its place. */
  static final class Word {
    final String text;
    final int column;

    Word(String text, int column) {
      this.text = text;
      this.column = column;
    }
  }

  /**
   * One line that holds words, with its number and the column one past its last character: its
   * first words (no more than its reader asked for, and one beyond, to name it), and how many it
   * holds in all.
   */
  static final class Line {
    final int number;
    final int end;
    final List<Word> words;
    final int count;

    Line(int number, int end, List<Word> words, int count) {
      this.number = number;
      this.end = end;
      this.words = words;
      this.count = count;
    }
  }

  /** The lines of a text that hold words, comments removed, one at a time. */
  static final class Lines {
    private final String text;
    private final int maxWords;
    private int at;
    private int number;

    /** {@code maxWords}: the most words of a line kept (one more is kept to name the excess). */
    Lines(String text, int maxWords) {
      this.text = text.startsWith("\uFEFF") ? text.substring(1) : text;  // a byte order mark
      this.maxWords = maxWords;
    }

    /** The next line that holds a word, or null at the end of the text. */
    Line next() {
      int length = text.length();
      while (at < length) {
        int start = at;
        int stop = start;
        int hash = -1;
        for (char c; stop < length && (c = text.charAt(stop)) != '\n' && c != '\r'; stop++) {
          if (c == '#' && hash < 0) hash = stop;
        }
        // The line ends at \n, \r\n or \r, as text editors count lines.
        at = stop;
        if (at < length && text.charAt(at) == '\r') at++;
        if (at < length && text.charAt(at) == '\n') at++;
        number++;
        int end = hash >= 0 ? hash : stop;
        List<Word> words = new ArrayList<>();
        int count = 0;
        int i = start;
        while (i < end) {
          if (Character.isWhitespace(text.charAt(i))) {
            i++;
            continue;
          }
          int first = i;
          while (i < end && !Character.isWhitespace(text.charAt(i))) i++;
          if (count++ <= maxWords) words.add(new Word(text.substring(first, i), first - start + 1));
        }
        if (count > 0) return new Line(number, end - start + 1, words, count);
      }
      return null;
    }
  }

  /** The text of a file, for the readers; the file name becomes the errors' source. */
  static String read(Path file) throws IOException {
    if (Files.isDirectory(file)) {
      throw new IOException(file + " is a directory, not a table file");
    }
    try (InputStream in = Files.newInputStream(file)) {
      return read(in, file.toString());
    }
  }

  /**
   * The text of a stream, read as UTF-8 to {@link #MAX_BYTES}: a longer text or one that is not
   * UTF-8 is refused at its line and column.
   */
  static String read(InputStream in, String source) throws IOException {
    byte[] bytes = in.readNBytes(MAX_BYTES + 1);
    if (bytes.length > MAX_BYTES) {
      // The place of the first byte past the limit, in the text before it.
      int end = MAX_BYTES;
      while (end > 0 && (bytes[end] & 0xC0) == 0x80) end--;
      String head = decode(bytes, end, source);
      int[] place = place(head, head.length());
      throw new TableFormatException(source, place[0], place[1], "the text goes on past "
          + MAX_BYTES + " bytes (8 MiB), the most a table may hold");
    }
    return decode(bytes, bytes.length, source);
  }

  /** The first {@code length} bytes as UTF-8, refused at the first byte that is not. */
  private static String decode(byte[] bytes, int length, String source) {
    CharsetDecoder decoder = StandardCharsets.UTF_8.newDecoder()
        .onMalformedInput(CodingErrorAction.REPORT)
        .onUnmappableCharacter(CodingErrorAction.REPORT);
    ByteBuffer in = ByteBuffer.wrap(bytes, 0, length);
    CharBuffer out = CharBuffer.allocate(length);
    CoderResult result = decoder.decode(in, out, true);
    if (!result.isError()) result = decoder.flush(out);
    if (result.isError()) {
      int bad = in.position();
      out.flip();
      String head = out.toString();
      int[] place = place(head, head.length());
      throw new TableFormatException(source, place[0], place[1], String.format(Locale.ROOT,
          "the byte 0x%02X is not UTF-8 here; tables are read as UTF-8 (save the file so)",
          bytes[bad] & 0xFF));
    }
    out.flip();
    return out.toString();
  }

  /** The line and column (from 1) of the character at {@code index}, as {@link Lines} counts. */
  private static int[] place(String text, int index) {
    int from = text.startsWith("\uFEFF") ? 1 : 0;
    int line = 1;
    int lineStart = from;
    for (int i = from; i < index; i++) {
      char c = text.charAt(i);
      if (c == '\n' || (c == '\r' && (i + 1 == text.length() || text.charAt(i + 1) != '\n'))) {
        line++;
        lineStart = i + 1;
      }
    }
    return new int[] {line, index - lineStart + 1};
  }

  /** The text of the bundled table of a name as {@link #bundledName} returns it. */
  static String resource(String name) {
    String file = name + ".txt";
    try (InputStream in = Tables.class.getResourceAsStream("data/" + file)) {
      if (in == null) throw new IllegalStateException("the jar lacks its table " + file);
      return read(in, file);
    } catch (IOException e) {
      throw new IllegalStateException("cannot read the jar's table " + file + ": " + e, e);
    }
  }

  /**
   * A word or name quoted for a message: at most {@value #EXCERPT} characters of it, control
   * characters as {@code \\u} escapes, and its length where it was cut.
   */
  static String quote(String text) {
    StringBuilder s = new StringBuilder("\"");
    int n = Math.min(text.length(), EXCERPT);
    for (int i = 0; i < n; i++) s.append(show(text.charAt(i)));
    s.append('"');
    if (text.length() > n) {
      s.insert(s.length() - 1, "...").append(" (").append(text.length()).append(" characters)");
    }
    return s.toString();
  }

  /** A letter for a message: itself, or a {@code \\u} escape when it would not show. */
  static String show(char c) {
    return Character.isISOControl(c) || Character.isWhitespace(c) || Character.isSurrogate(c)
        ? String.format(Locale.ROOT, "\\u%04X", (int) c)
        : String.valueOf(c);
  }

  /**
   * The name of a bundled table as its file is named, for a name in any case; {@code what} names
   * the kind of table in the error ("matrix is", "frequencies are").
   */
  static String bundledName(String name, List<String> names, String what) {
    if (name == null) throw new NullPointerException("name is null");
    String key = name.toUpperCase(Locale.ROOT);
    if (!names.contains(key)) {
      throw new IllegalArgumentException("no built-in " + what + " named " + quote(name)
          + "; there are " + String.join(", ", names));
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
      throw error(source, line, word, "a letter must be one character, not " + quote(word.text));
    }
    return word.text.charAt(0);
  }

  static int integer(String source, Line line, Word word, String what) {
    try {
      return Integer.parseInt(word.text);
    } catch (NumberFormatException e) {
      throw error(source, line, word, what + " is " + quote(word.text) + ", not an integer"
          + (isInteger(word.text) ? " in the int range" : ""));
    }
  }

  /** Whether the text is an optional sign and decimal digits. */
  private static boolean isInteger(String text) {
    int i = text.startsWith("+") || text.startsWith("-") ? 1 : 0;
    int digits = digits(text, i);
    return digits > i && digits == text.length();
  }

  /** The index past the run of decimal digits that starts at {@code i}. */
  private static int digits(String text, int i) {
    while (i < text.length() && text.charAt(i) >= '0' && text.charAt(i) <= '9') i++;
    return i;
  }

  /**
   * Whether the text is a number as the frequency files write it: an optional sign, decimal
   * digits with an optional point (a digit on at least one side), and an optional exponent. A
   * scan from left to right, so that it takes time in proportion to the word.
   */
  static boolean isDecimal(String text) {
    int i = text.startsWith("+") || text.startsWith("-") ? 1 : 0;
    int whole = digits(text, i);
    boolean any = whole > i;
    i = whole;
    if (i < text.length() && text.charAt(i) == '.') {
      int fraction = digits(text, i + 1);
      any |= fraction > i + 1;
      i = fraction;
    }
    if (!any) return false;
    if (i < text.length() && (text.charAt(i) == 'e' || text.charAt(i) == 'E')) {
      int j = i + 1;
      if (j < text.length() && (text.charAt(j) == '+' || text.charAt(j) == '-')) j++;
      int exponent = digits(text, j);
      if (exponent == j) return false;
      i = exponent;
    }
    return i == text.length();
  }

  /** A finite, non-negative decimal number. */
  static double frequency(String source, Line line, Word word, String what) {
    if (!isDecimal(word.text)) {
      throw error(source, line, word, what + " is " + quote(word.text)
          + ", not a decimal number");
    }
    double v = Double.parseDouble(word.text);
    if (!(v >= 0) || Double.isInfinite(v)) {
      throw error(source, line, word, what + " is " + excerpt(word.text)
          + "; frequencies must be finite and not negative");
    }
    return v;
  }

  /** A word for a message, unquoted: at most {@value #EXCERPT} characters of it. */
  private static String excerpt(String text) {
    String q = quote(text);
    return text.length() > EXCERPT ? q : q.substring(1, q.length() - 1);
  }

  /** The letters of a string, checked to be distinct, for the factories. */
  static String distinctLetters(String letters, String what) {
    if (letters == null) throw new NullPointerException(what + " is null");
    if (letters.length() > MAX_LETTERS) {
      throw new IllegalArgumentException(what + " are " + letters.length() + ", more than the "
          + MAX_LETTERS + " a matrix can hold");
    }
    boolean[] seen = new boolean[Character.MAX_VALUE + 1];
    for (int i = 0; i < letters.length(); i++) {
      char c = letters.charAt(i);
      if (seen[c]) {
        throw new IllegalArgumentException(what + " " + quote(letters) + " name " + show(c)
            + " twice");
      }
      seen[c] = true;
    }
    return letters;
  }
}
