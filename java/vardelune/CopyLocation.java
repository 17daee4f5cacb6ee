package vardelune;

import java.io.IOException;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/** A directory under which a private copy may go, and what it is called in messages. */
final class CopyLocation {
  static final String TMPDIR_PROPERTY = "vardelune.tmpdir";

  private final String what;
  private final String directory;
  // For the cache directory: the directories below `directory` (which must exist already),
  // created owner-only when missing.
  private final List<String> below;

  private CopyLocation(String what, String directory, String... below) {
    this.what = what;
    this.directory = directory;
    this.below = Arrays.asList(below);
  }

  /**
   * The places to try, in order: the one {@value #TMPDIR_PROPERTY} names, alone; else
   * java.io.tmpdir, then the user's cache directory.
   */
  static List<CopyLocation> all() {
    String chosen = System.getProperty(TMPDIR_PROPERTY);
    if (chosen != null) {
      return Collections.singletonList(new CopyLocation(TMPDIR_PROPERTY, chosen));
    }
    List<CopyLocation> locations = new ArrayList<>();
    locations.add(new CopyLocation("java.io.tmpdir", System.getProperty("java.io.tmpdir", "/tmp")));
    String xdg = System.getenv("XDG_CACHE_HOME");
    String cache = "the user's cache directory";
    if (xdg != null && xdg.startsWith("/")) {
      locations.add(new CopyLocation(cache, xdg, "vardelune"));
    } else {
      locations.add(new CopyLocation(cache, System.getProperty("user.home", ""), ".cache",
          "vardelune"));
    }
    return locations;
  }

  /** E.g. "java.io.tmpdir (/tmp)": made only for a message, as every text on this path. */
  String name() {
    StringBuilder name = new StringBuilder(what).append(" (").append(directory);
    for (String part : below) {
      name.append('/').append(part);
    }
    return name.append(')').toString();
  }

  /**
   * The real path of the directory, checked by the trust rule: the path that every later step
   * uses. Creates the cache directory when missing, with no symbolic link followed.
   */
  Path resolve(int uid) throws IOException {
    Path path = Paths.get(directory);
    if (!below.isEmpty() && !path.isAbsolute()) {
      throw new IOException(directory + " is not an absolute path");
    }
    Path real = DirectoryTrust.realDirectory(path.toAbsolutePath());
    DirectoryTrust.requireSafe(real, uid);
    for (String part : below) {
      Path child = real.resolve(part);
      try {
        // mkdir: it follows no symbolic link, and makes nothing where one is.
        Files.createDirectory(child, PrivateCopy.OWNER_ONLY);
      } catch (FileAlreadyExistsException e) {
        // There already, made by the user (or root): the parent passed the check.
      }
      real = DirectoryTrust.realDirectory(child);
      DirectoryTrust.requireSafe(real, uid);
    }
    return real;
  }
}
