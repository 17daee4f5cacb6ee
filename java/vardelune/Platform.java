package vardelune;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.Locale;

/** What the loader asks of the running system: its platform's resource directory, its user. */
final class Platform {
  private Platform() {}

  /** The resource directory of this platform, e.g. linux-x86_64. */
  static String resourceDirectory() {
    String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT).replace(' ', '_');
    String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
    if (arch.equals("amd64")) {
      arch = "x86_64";
    }
    return os + "-" + arch;
  }

  /** The effective user id of this process, as the kernel reports it. */
  static int effectiveUid() throws IOException {
    // ISO-8859-1 reads any byte, such as those of an odd process name on the Name: line.
    String status = new String(Files.readAllBytes(Paths.get("/proc/self/status")),
        StandardCharsets.ISO_8859_1);
    // "Uid:\treal\teffective\tsaved\tfilesystem", never the first line (Name: is), read without a
    // regular expression: a JVM that starts pays for compiling one.
    int line = status.indexOf("\nUid:\t");
    if (line < 0) {
      throw new IOException("/proc/self/status has no Uid: line");
    }
    int effective = status.indexOf('\t', line + "\nUid:\t".length()) + 1;
    try {
      return Integer.parseUnsignedInt(status.substring(effective, status.indexOf('\t', effective)));
    } catch (NumberFormatException | IndexOutOfBoundsException e) {
      throw new IOException("/proc/self/status has no effective user id on its Uid: line", e);
    }
  }
}
