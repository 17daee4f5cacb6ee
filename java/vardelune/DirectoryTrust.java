package vardelune;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.GroupPrincipal;
import java.nio.file.attribute.UserPrincipal;
import java.util.Map;

/**
 * The rule that decides whether a directory may hold a private copy of a library: no other user
 * may be able to rename what is in it or change what its path leads to, for they could then put
 * their own library in place of the copy between its writing and its loading.
 */
final class DirectoryTrust {
  // st_mode bits, as the "unix" attribute view gives them.
  static final int TYPE_MASK = 0170000;
  static final int DIRECTORY = 0040000;
  static final int REGULAR_FILE = 0100000;
  static final int STICKY = 01000;
  static final int GROUP_WRITE = 020;
  static final int OTHERS_WRITE = 02;

  private DirectoryTrust() {}

  /** Why a directory is not used: it names the directory, its owner and mode, and what to do. */
  static final class Refusal extends IOException {
    private static final long serialVersionUID = 1L;

    Refusal(String message) {
      super(message);
    }
  }

  /** The real path of `path`, which must be a directory: the path that every later step uses. */
  static Path realDirectory(Path path) throws IOException {
    Path real = path.toRealPath();
    if (!Files.isDirectory(real, NOFOLLOW_LINKS)) {
      throw new IOException(real + " is not a directory");
    }
    return real;
  }

  /**
   * Refuses `directory` (a real path) unless it and every directory above it belong to the user
   * (`uid`) or to root and are writable by no one else, or have the sticky bit: only then can no
   * other user rename what is in it, or put something else in its place. Each is read with no
   * symbolic link followed, so a part replaced since the path was resolved is noticed too.
   */
  static void requireSafe(Path directory, int uid) throws IOException {
    for (Path path = directory; path != null; path = path.getParent()) {
      Map<String, Object> attributes = Files.readAttributes(path, "unix:mode,uid", NOFOLLOW_LINKS);
      int mode = (Integer) attributes.get("mode");
      int owner = (Integer) attributes.get("uid");
      if ((mode & TYPE_MASK) != DIRECTORY) {
        throw new Refusal(where(path, directory)
            + " changed while it was checked: it is no longer a directory");
      }
      if (owner != uid && owner != 0) {
        throw new Refusal(where(path, directory) + " belongs to another user "
            + describe(path, mode) + ", who could swap the library in it before it is loaded;"
            + " use a directory of your own or root's");
      }
      if ((mode & (GROUP_WRITE | OTHERS_WRITE)) != 0 && (mode & STICKY) == 0) {
        String writers = (mode & GROUP_WRITE) == 0 ? "others"
            : (mode & OTHERS_WRITE) == 0 ? "its group" : "its group and others";
        throw new Refusal(where(path, directory) + " is writable by " + writers + " "
            + describe(path, mode) + " and has no sticky bit, so another user could swap the"
            + " library in it before it is loaded; its owner can close it with chmod go-w (or"
            + " chmod +t, for a directory meant to be shared)");
      }
    }
  }

  // The text of a refusal is made only when there is one: a JVM that starts pays for every string
  // concatenation it meets.
  private static String where(Path path, Path directory) {
    return path.equals(directory) ? path.toString() : path + " (above " + directory + ")";
  }

  /** "(owner ann, group staff, mode 2770)": names are looked up only for a message. */
  private static String describe(Path path, int mode) throws IOException {
    Map<String, Object> names = Files.readAttributes(path, "unix:owner,group", NOFOLLOW_LINKS);
    return "(owner " + ((UserPrincipal) names.get("owner")).getName() + ", group "
        + ((GroupPrincipal) names.get("group")).getName() + ", mode "
        + String.format("%04o", mode & 07777) + ")";
  }
}
