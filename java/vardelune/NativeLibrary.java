package vardelune;

import java.io.IOException;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * Loads a library bundled in the jar: libvardelune.so for {@link FilterSequence} ({@link #load}),
 * and libvardelune_gapped.so for {@link GappedKernel} ({@link #loadGapped}), each with its own
 * property ({@value #LIBRARY_PROPERTY}, {@value #GAPPED_LIBRARY_PROPERTY}) and the same checks and
 * steps, in this order:
 *
 * <ol>
 *   <li>the file named by the library's system property, when it is set (and
 *       then nothing else, so that a caller who names a library never silently gets another);
 *   <li>the library bundled in the jar for this {@code os.name} and {@code os.arch}, copied into a
 *       fresh directory that only the user can enter: under {@value #TMPDIR_PROPERTY} when that is
 *       set, else under {@code java.io.tmpdir}, and when that fails (most often: mounted noexec)
 *       under the user's cache directory;
 *   <li>{@code System.loadLibrary("vardelune")} (or {@code "vardelune_gapped"}), from
 *       {@code java.library.path}, only when the jar
 *       holds no library for this platform, or when {@value #FALLBACK_PROPERTY}{@code =system}
 *       asks for it.
 * </ol>
 *
 * This class holds that order and the messages that say what became of each attempt; the parts
 * of an attempt are classes of their own: the bytes of the bundled library, checked against the
 * CRC-32 its zip entry records ({@link BundledLibrary}); the directories tried for a copy
 * ({@link CopyLocation}) and the rule that a directory must pass to hold one
 * ({@link DirectoryTrust}); the copy itself, checked on disk and loaded ({@link PrivateCopy});
 * the removal of what JVMs killed while copying left behind ({@link Leftovers}); the platform and
 * the user this JVM runs as ({@link Platform}).
 *
 * A JVM lets one class loader only load a given library file, so every load of the bundled library
 * gets a copy of its own: two class loaders in one JVM, or two JVMs at once, never share one.
 */
final class NativeLibrary {
  static final String LIBRARY_PROPERTY = "vardelune.library.path";
  static final String GAPPED_LIBRARY_PROPERTY = "vardelune.gapped.library.path";
  static final String TMPDIR_PROPERTY = CopyLocation.TMPDIR_PROPERTY;
  static final String FALLBACK_PROPERTY = "vardelune.library.fallback";

  /** One library of the jar: its file name, the property that names a file of it, its name. */
  static final class Library {
    final String fileName;
    final String property;
    final String systemName;

    Library(String systemName, String property) {
      this.fileName = "lib" + systemName + ".so";
      this.property = property;
      this.systemName = systemName;
    }
  }

  static final Library MAIN = new Library("vardelune", LIBRARY_PROPERTY);
  static final Library GAPPED = new Library("vardelune_gapped", GAPPED_LIBRARY_PROPERTY);

  private NativeLibrary() {}

  /** Loads libvardelune.so. */
  static void load() {
    load(MAIN);
  }

  /** Loads libvardelune_gapped.so. */
  static void loadGapped() {
    load(GAPPED);
  }

  private static void load(Library library) {
    try {
      loadInOrder(library);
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

  private static void loadInOrder(Library library) {
    String named = System.getProperty(library.property);
    if (named != null) {
      loadNamed(library, named);
      return;
    }
    String fallback = System.getProperty(FALLBACK_PROPERTY);
    if (fallback != null && !fallback.equals("system")) {
      throw new UnsatisfiedLinkError("vardelune: -D" + FALLBACK_PROPERTY + "=" + fallback
          + " is not understood: its one value is system, to load " + library.fileName
          + " from java.library.path when the jar's own library cannot be loaded"
          + "\nTo fix: set -D" + FALLBACK_PROPERTY + "=system, or leave it unset.");
    }
    List<String> tried = new ArrayList<>();
    Bundled bundled = loadBundled(library, tried);
    if (bundled == Bundled.LOADED) {
      return;
    }
    // Only a jar without a library for this platform, or the user, sends the search elsewhere:
    // a damaged or refused copy of the jar's own library is never replaced by an unrelated one.
    boolean system = bundled == Bundled.ABSENT || fallback != null;
    if (system) {
      try {
        System.loadLibrary(library.systemName);
        return;
      } catch (UnsatisfiedLinkError e) {
        tried.add("System.loadLibrary(\"" + library.systemName + "\"): " + e.getMessage());
      }
    }
    StringBuilder message =
        new StringBuilder("vardelune: cannot load " + library.fileName + ". Tried:");
    for (int i = 0; i < tried.size(); i++) {
      message.append("\n  ").append(i + 1).append(". ").append(tried.get(i));
    }
    message.append("\nTo fix: ");
    // Advice on the extraction directory only where a good library could not be copied out.
    if (tried.stream().anyMatch(line -> line.startsWith(PrivateCopy.COPY))) {
      message.append("set -D").append(TMPDIR_PROPERTY).append("=DIR to a directory of yours on a"
          + " file system that allows executing files, which no other user can write to (nor to"
          + " any directory above it, unless that has the sticky bit, as /tmp has), or ");
    }
    message.append("set -D").append(library.property).append("=FILE to a ").append(library.fileName)
        .append(" built for this platform, or ");
    if (system) {
      message.append("put ").append(library.fileName)
          .append(" in a directory on -Djava.library.path.");
    } else {
      message.append("set -D").append(FALLBACK_PROPERTY).append("=system to load a ")
          .append(library.fileName).append(" from -Djava.library.path instead.");
    }
    throw new UnsatisfiedLinkError(message.toString());
  }

  /** The caller's own library file: loaded where it is, or as a copy if another loader has it. */
  private static void loadNamed(Library library, String named) {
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
      if (PrivateCopy.load(library.fileName, bytes, tried)) {
        return;
      }
      why = "it is loaded by another class loader, and no private copy could be loaded: "
          + String.join("; ", tried);
    } catch (InvalidPathException | IOException | UnsatisfiedLinkError e) {
      why = e.getMessage();
    }
    throw new UnsatisfiedLinkError("vardelune: cannot load the library named by -D"
        + library.property + "=" + named + ": " + why + "\nTo fix: set " + library.property
        + " to a " + library.fileName + " built for this platform, or leave it unset to load the"
        + " library bundled in the jar.");
  }

  /** What became of the library bundled for this platform. */
  private enum Bundled { LOADED, ABSENT, FAILED }

  /** Loads the jar's library for this platform; says in `tried` why not, when it does not. */
  private static Bundled loadBundled(Library library, List<String> tried) {
    String resource = "/vardelune/native/" + Platform.resourceDirectory() + "/" + library.fileName;
    URL url = NativeLibrary.class.getResource(resource);
    if (url == null) {
      tried.add("the jar holds no library for os.name=" + System.getProperty("os.name")
          + ", os.arch=" + System.getProperty("os.arch") + " (no resource " + resource + ")");
      return Bundled.ABSENT;
    }
    byte[] bytes;
    try {
      bytes = BundledLibrary.read(url);
    } catch (BundledLibrary.Damaged e) {
      tried.add("the bundled library " + resource + " is damaged (" + e.getMessage()
          + "): rebuild or download the jar again");
      return Bundled.FAILED;
    } catch (IOException e) {
      tried.add("cannot read the bundled library " + resource + ": " + e);
      return Bundled.FAILED;
    }
    return PrivateCopy.load(library.fileName, bytes, tried) ? Bundled.LOADED : Bundled.FAILED;
  }
}
