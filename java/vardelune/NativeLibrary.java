package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Set;

/**
 * Loads libvardelune.so for {@link FilterSequence}, in this order:
 *
 * <ol>
 *   <li>the file named by the system property {@value #LIBRARY_PROPERTY}, when it is set (and
 *       then nothing else, so that a caller who names a library never silently gets another);
 *   <li>the library bundled in the jar for this {@code os.name} and {@code os.arch}, copied into a
 *       fresh directory that only the user can enter: under {@value #TMPDIR_PROPERTY} when that is
 *       set, else under {@code java.io.tmpdir}, and when that fails (most often: mounted noexec)
 *       under the user's cache directory;
 *   <li>{@code System.loadLibrary("vardelune")}, from {@code java.library.path}.
 * </ol>
 *
 * A JVM lets one class loader only load a given library file, so every load of the bundled library
 * gets a copy of its own: two class loaders in one JVM, or two JVMs at once, never share one. The
 * copy is unlinked as soon as it is loaded (the mapping stays valid on Linux), so nothing is left
 * behind even when the JVM is killed later.
 */
final class NativeLibrary {
  static final String LIBRARY_PROPERTY = "vardelune.library.path";
  static final String TMPDIR_PROPERTY = "vardelune.tmpdir";

  private static final String FILE_NAME = "libvardelune.so";
  private static final String COPY = "a private copy under ";
  // What glibc's dlopen says when it may not map a file executable: the sign of a noexec mount.
  private static final String NOEXEC_SIGN = "failed to map segment from shared object";
  private static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY =
      PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));

  private NativeLibrary() {}

  static void load() {
    try {
      loadInOrder();
    } catch (IllegalCallerException e) {
      // JDK 24 and later with --illegal-native-access=deny, and later JDKs by default: every way
      // of loading would be refused alike, so this ends the search at once.
      String grant = NativeLibrary.class.getModule().isNamed() ? "vardelune" : "ALL-UNNAMED";
      UnsatisfiedLinkError error = new UnsatisfiedLinkError("vardelune: the JVM does not allow "
          + "this code to load a native library: " + e.getMessage()
          + "\nTo fix: run java with --enable-native-access=" + grant
          + " (or, for an executable jar, put Enable-Native-Access: ALL-UNNAMED in its manifest).");
      error.initCause(e);
      throw error;
    }
  }

  private static void loadInOrder() {
    String named = System.getProperty(LIBRARY_PROPERTY);
    if (named != null) {
      loadNamed(named);
      return;
    }
    List<String> tried = new ArrayList<>();
    if (loadBundled(tried)) {
      return;
    }
    try {
      System.loadLibrary("vardelune");
      return;
    } catch (UnsatisfiedLinkError e) {
      tried.add("System.loadLibrary(\"vardelune\"): " + e.getMessage());
    }
    StringBuilder message = new StringBuilder("vardelune: cannot load " + FILE_NAME + ". Tried:");
    for (int i = 0; i < tried.size(); i++) {
      message.append("\n  ").append(i + 1).append(". ").append(tried.get(i));
    }
    message.append("\nTo fix: ");
    // Advice on the extraction directory only where a good library could not be copied out.
    if (tried.stream().anyMatch(line -> line.startsWith(COPY))) {
      message.append("set -D").append(TMPDIR_PROPERTY)
          .append("=DIR to a directory of yours on a file system that allows executing files, or ");
    }
    message.append("set -D").append(LIBRARY_PROPERTY).append("=FILE to a ").append(FILE_NAME)
        .append(" built for this platform, or put ").append(FILE_NAME)
        .append(" in a directory on -Djava.library.path.");
    throw new UnsatisfiedLinkError(message.toString());
  }

  /** The caller's own library file: loaded where it is, or as a copy if another loader has it. */
  private static void loadNamed(String named) {
    String why;
    try {
      Path file = Paths.get(named).toAbsolutePath();
      try {
        System.load(file.toString());
        return;
      } catch (UnsatisfiedLinkError e) {
        if (!String.valueOf(e.getMessage()).contains("already loaded in another classloader")) {
          throw e;
        }
      }
      byte[] bytes = Files.readAllBytes(file);
      List<String> tried = new ArrayList<>();
      for (Location location : locations()) {
        if (loadCopy(bytes, location, tried)) {
          return;
        }
      }
      why = "it is loaded by another class loader, and no private copy could be loaded: "
          + String.join("; ", tried);
    } catch (InvalidPathException | IOException | UnsatisfiedLinkError e) {
      why = e.getMessage();
    }
    throw new UnsatisfiedLinkError("vardelune: cannot load the library named by -D"
        + LIBRARY_PROPERTY + "=" + named + ": " + why + "\nTo fix: set " + LIBRARY_PROPERTY
        + " to a " + FILE_NAME + " built for this platform, or leave it unset to load the"
        + " library bundled in the jar.");
  }

  /** True once the jar's library for this platform is loaded; else says in `tried` why not. */
  private static boolean loadBundled(List<String> tried) {
    String platform = platform();
    String resource = "/vardelune/native/" + platform + "/" + FILE_NAME;
    byte[] bytes;
    String expected;
    try (InputStream library = FilterSequence.class.getResourceAsStream(resource);
        InputStream digest = FilterSequence.class.getResourceAsStream(resource + ".sha256")) {
      if (library == null) {
        tried.add("the jar holds no library for os.name=" + System.getProperty("os.name")
            + ", os.arch=" + System.getProperty("os.arch") + " (no resource " + resource + ")");
        return false;
      }
      bytes = library.readAllBytes();
      expected = digest == null ? "" : new String(digest.readAllBytes(), StandardCharsets.US_ASCII);
    } catch (IOException e) {
      tried.add("cannot read the bundled library " + resource + ": " + e);
      return false;
    }
    // A truncated or altered file must not reach dlopen: mapping one can crash the JVM instead of
    // failing, and its error would be taken for a noexec mount.
    String actual = sha256(bytes);
    if (!actual.equals(expected.trim())) {
      String recorded = expected.isBlank() ? "no checksum" : expected.trim();
      tried.add("the bundled library " + resource + " is damaged (" + bytes.length
          + " bytes, SHA-256 " + actual + "; the jar records " + recorded
          + "): rebuild or download the jar again");
      return false;
    }
    for (Location location : locations()) {
      if (loadCopy(bytes, location, tried)) {
        return true;
      }
    }
    return false;
  }

  /** A directory under which a private copy may go, and what it is called in messages. */
  private static final class Location {
    final String name;
    final Path parent;
    // For the cache directory, the directory that must exist already (the user's home or
    // XDG_CACHE_HOME): what lies below it is created, owner-only, when missing.
    final Path base;

    Location(String name, Path parent, Path base) {
      this.name = name;
      this.parent = parent;
      this.base = base;
    }
  }

  private static List<Location> locations() {
    List<Location> locations = new ArrayList<>();
    String chosen = System.getProperty(TMPDIR_PROPERTY);
    if (chosen != null) {
      locations.add(location(TMPDIR_PROPERTY, chosen, null));
      return locations;
    }
    locations.add(location("java.io.tmpdir", System.getProperty("java.io.tmpdir", "/tmp"), null));
    String xdg = System.getenv("XDG_CACHE_HOME");
    if (xdg != null && xdg.startsWith("/")) {
      locations.add(location("the user's cache directory", xdg + "/vardelune", xdg));
    } else {
      String home = System.getProperty("user.home", "");
      locations.add(location("the user's cache directory", home + "/.cache/vardelune", home));
    }
    return locations;
  }

  private static Location location(String name, String directory, String base) {
    try {
      return new Location(name + " (" + directory + ")", Paths.get(directory).toAbsolutePath(),
          base == null ? null : Paths.get(base).toAbsolutePath());
    } catch (InvalidPathException e) {
      return new Location(name + " (" + directory + ")", null, null);
    }
  }

  /**
   * Writes `bytes` into a fresh owner-only directory under `location` and loads it from there.
   * True once loaded; else adds why not to `tried`.
   */
  private static boolean loadCopy(byte[] bytes, Location location, List<String> tried) {
    if (location.parent == null) {
      tried.add(COPY + location.name + ": not a valid path");
      return false;
    }
    Path dir = null;
    Path file = null;
    try {
      if (location.base != null) {
        if (!Files.isDirectory(location.base)) {
          throw new IOException(location.base + " is not a directory");
        }
        Files.createDirectories(location.parent, OWNER_ONLY);
      }
      // A fresh name chosen by the JDK and created atomically, readable by the owner only: no one
      // else can have created it first or put a file of theirs into it.
      dir = Files.createTempDirectory(location.parent, "vardelune-", OWNER_ONLY);
      if (location.base != null) {
        refuseIfShared(location.parent, Files.getOwner(dir));
      }
      file = dir.resolve(FILE_NAME);
      Files.write(file, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
      System.load(file.toString());
      return true;
    } catch (IOException | UnsupportedOperationException e) {
      tried.add(COPY + location.name + ": failed: " + e);
    } catch (UnsatisfiedLinkError e) {
      String message = String.valueOf(e.getMessage());
      if (message.contains(NOEXEC_SIGN)) {
        tried.add(COPY + location.name + ": the directory is on a file"
            + " system mounted noexec, so no library can be loaded from it (" + message + ")");
      } else {
        tried.add(COPY + location.name + ": " + message);
      }
    } finally {
      delete(file);
      delete(dir);
    }
    return false;
  }

  /**
   * A cache directory that someone else owns or may write to could have our fresh directory
   * renamed and replaced between the copy and the load (unlike java.io.tmpdir, it has no sticky
   * bit to prevent that), so it is not used.
   */
  private static void refuseIfShared(Path directory, UserPrincipal self) throws IOException {
    PosixFileAttributes attributes = Files.readAttributes(directory, PosixFileAttributes.class);
    Set<PosixFilePermission> mode = attributes.permissions();
    if (!attributes.owner().equals(self) || mode.contains(PosixFilePermission.GROUP_WRITE)
        || mode.contains(PosixFilePermission.OTHERS_WRITE)) {
      throw new IOException(directory + " is open to other users (owner "
          + attributes.owner().getName() + ", " + PosixFilePermissions.toString(mode)
          + "); it must be yours and writable by you alone");
    }
  }

  private static void delete(Path path) {
    if (path == null) {
      return;
    }
    try {
      Files.deleteIfExists(path);
    } catch (IOException e) {
      path.toFile().deleteOnExit();
    }
  }

  /** The resource directory of this platform, e.g. linux-x86_64. */
  private static String platform() {
    String os = System.getProperty("os.name", "").toLowerCase(Locale.ROOT).replace(' ', '_');
    String arch = System.getProperty("os.arch", "").toLowerCase(Locale.ROOT);
    if (arch.equals("amd64")) {
      arch = "x86_64";
    }
    return os + "-" + arch;
  }

  private static String sha256(byte[] bytes) {
    try {
      StringBuilder hex = new StringBuilder();
      for (byte b : MessageDigest.getInstance("SHA-256").digest(bytes)) {
        hex.append(String.format("%02x", b));
      }
      return hex.toString();
    } catch (NoSuchAlgorithmException e) {
      throw new AssertionError("every JDK has SHA-256", e);
    }
  }
}
