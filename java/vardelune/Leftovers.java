package vardelune;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.WRITE;
import static vardelune.DirectoryTrust.DIRECTORY;
import static vardelune.DirectoryTrust.TYPE_MASK;

import java.io.IOException;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryIteratorException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * What a JVM killed while copying leaves behind: its private directory, with a lock file that it
 * held. A later load from the same directory removes such directories of the user's once they are
 * a minute old and unlocked.
 */
final class Leftovers {
  // How old a directory left unlocked must be before another load removes it: the time between
  // creating a directory and locking its lock file, with room for a JVM stalled in between.
  private static final long AGE_MILLIS = 60_000;
  // How many entries of a directory one load reads at the most. Any user may fill a shared
  // directory such as /tmp, and reading a million entries would add seconds to every start (a
  // JVM that starts reads an entry in tens of microseconds). A directory with fewer entries is
  // cleaned whole; in a fuller one, a leftover that the listing gives later stays (until the
  // directory holds fewer, or it is removed by hand): it holds one library and harms no one.
  static final int MOST_ENTRIES = 256;
  // Every file a private directory may hold besides the lock: one library, either of them.
  private static final List<String> FILE_NAMES =
      List.of(NativeLibrary.MAIN.fileName, NativeLibrary.GAPPED.fileName);

  private Leftovers() {}

  /**
   * Removes, from the first {@link #MOST_ENTRIES} entries of `parent`, what a JVM killed while
   * copying left there: the user's own owner-only directories named like ours, holding nothing
   * but our two files, last changed over a minute ago and with their lock file not held (a
   * directory of the layout before lock files, holding the library alone, goes as well). Anything
   * else is left alone, and so is any error.
   */
  static void remove(Path parent, int uid) {
    long before = System.currentTimeMillis() - AGE_MILLIS;
    int read = 0;
    try (DirectoryStream<Path> entries = Files.newDirectoryStream(parent)) {
      for (Path entry : entries) {
        if (isOurName(entry.getFileName().toString())) {
          removeLeftover(entry, uid, before);
        }
        if (++read == MOST_ENTRIES) {
          break;
        }
      }
    } catch (IOException | DirectoryIteratorException | UnsupportedOperationException e) {
      // A directory that cannot be listed keeps its leftovers; the load is not affected.
    }
  }

  /** Whether `name` is one Files.createTempDirectory gives with our prefix: digits after it. */
  private static boolean isOurName(String name) {
    String prefix = PrivateCopy.PREFIX;
    if (!name.startsWith(prefix) || name.length() == prefix.length()) {
      return false;
    }
    for (int i = prefix.length(); i < name.length(); i++) {
      if (name.charAt(i) < '0' || name.charAt(i) > '9') {
        return false;
      }
    }
    return true;
  }

  private static void removeLeftover(Path dir, int uid, long before) {
    try {
      Map<String, Object> attributes = Files.readAttributes(dir, "unix:mode,uid,lastModifiedTime",
          NOFOLLOW_LINKS);
      int mode = (Integer) attributes.get("mode");
      if ((mode & TYPE_MASK) != DIRECTORY || (Integer) attributes.get("uid") != uid
          || (mode & 077) != 0
          || ((FileTime) attributes.get("lastModifiedTime")).toMillis() > before) {
        return;
      }
      List<String> names = new ArrayList<>();
      try (DirectoryStream<Path> entries = Files.newDirectoryStream(dir)) {
        for (Path entry : entries) {
          names.add(entry.getFileName().toString());
        }
      }
      // The lock and one library (either of the jar's) at most: else not a directory of ours.
      boolean hasLock = names.remove(PrivateCopy.LOCK_NAME);
      if (names.size() > 1 || !FILE_NAMES.containsAll(names)) {
        return;
      }
      Path lock = dir.resolve(PrivateCopy.LOCK_NAME);
      if (hasLock) {
        try (FileChannel channel = FileChannel.open(lock, Set.of(WRITE, NOFOLLOW_LINKS));
            FileLock held = channel.tryLock()) {
          if (held == null) {
            return;  // in use by a live JVM
          }
          for (String name : names) {
            Files.deleteIfExists(dir.resolve(name));
          }
          Files.delete(lock);
        }
      } else {
        for (String name : names) {
          Files.deleteIfExists(dir.resolve(name));
        }
      }
      Files.delete(dir);
    } catch (IOException | OverlappingFileLockException | DirectoryIteratorException
        | UnsupportedOperationException e) {
      // Another JVM's, in use, or gone already: left alone.
    }
  }
}
