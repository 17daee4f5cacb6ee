package vardelune;

import static java.nio.file.LinkOption.NOFOLLOW_LINKS;
import static java.nio.file.StandardOpenOption.CREATE_NEW;
import static java.nio.file.StandardOpenOption.READ;
import static java.nio.file.StandardOpenOption.WRITE;
import static vardelune.DirectoryTrust.DIRECTORY;
import static vardelune.DirectoryTrust.REGULAR_FILE;
import static vardelune.DirectoryTrust.TYPE_MASK;

import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.Path;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Arrays;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * A copy of a library's bytes written into a fresh owner-only directory, checked on disk (owner,
 * mode, size, the very bytes, no symbolic link followed) and loaded by that same path, under the
 * first location that allows it. The copy and its directory are unlinked as soon as it is loaded
 * (the mapping stays valid on Linux), or as soon as it fails.
 */
final class PrivateCopy {
  // Every line of a failed copy starts so: the advice on the extraction directory goes with them.
  static final String COPY = "a private copy under ";
  // The start of every private directory's name; digits follow.
  static final String PREFIX = "vardelune-";
  // Held locked, in each private directory, for as long as the directory is being used.
  static final String LOCK_NAME = "lock";
  static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY =
      PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------"));
  private static final FileAttribute<Set<PosixFilePermission>> OWNER_READ_WRITE =
      PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rw-------"));
  // What glibc's dlopen says when it may not map a file executable: the sign of a noexec mount.
  private static final String NOEXEC_SIGN = "failed to map segment from shared object";
  // The mode bits a private directory may have besides the owner's: the setgid bit, which Linux
  // gives a directory made in a setgid one. It lets nobody in (the group has no permission) and
  // only sets the group of what is made inside.
  private static final int DIRECTORY_SETGID = 02000;
  // What is compared at a time when the file on disk is read back.
  private static final int CHUNK = 1 << 16;

  private PrivateCopy() {}

  /**
   * True once a private copy of `bytes`, as the file `fileName`, is loaded from one of the
   * locations; else says why not in `tried`.
   */
  static boolean load(String fileName, byte[] bytes, List<String> tried) {
    int uid;
    try {
      uid = Platform.effectiveUid();
    } catch (IOException | RuntimeException e) {
      tried.add(COPY + "any directory: cannot tell which user this JVM runs as: " + e);
      return false;
    }
    for (CopyLocation location : CopyLocation.all()) {
      if (load(fileName, bytes, location, uid, tried)) {
        return true;
      }
    }
    return false;
  }

  /**
   * Writes `bytes` into a fresh owner-only directory under `location`, checks the file on disk
   * and loads it from there. True once loaded; else adds why not to `tried`.
   */
  private static boolean load(String fileName, byte[] bytes, CopyLocation location, int uid,
      List<String> tried) {
    Path parent;
    try {
      parent = location.resolve(uid);
    } catch (DirectoryTrust.Refusal e) {
      tried.add(COPY + location.name() + ": refused: " + e.getMessage());
      return false;
    } catch (InvalidPathException | IOException | UnsupportedOperationException e) {
      tried.add(COPY + location.name() + ": failed: " + e);
      return false;
    }
    Path dir = null;
    Path lock = null;
    Path file = null;
    FileChannel lockChannel = null;
    try {
      dir = createDirectory(parent, uid);
      lock = dir.resolve(LOCK_NAME);
      lockChannel = FileChannel.open(lock, Set.of(CREATE_NEW, WRITE, NOFOLLOW_LINKS),
          OWNER_READ_WRITE);
      if (lockChannel.tryLock() == null) {
        throw new IOException(lock + " is locked by another process");
      }
      file = dir.resolve(fileName);
      try (FileChannel out = FileChannel.open(file, Set.of(CREATE_NEW, WRITE, NOFOLLOW_LINKS),
          OWNER_READ_WRITE)) {
        ByteBuffer buffer = ByteBuffer.wrap(bytes);
        while (buffer.hasRemaining()) {
          out.write(buffer);
        }
      }
      // The file loaded is the file checked: what is on disk at this very path.
      requireOwn(file, uid, REGULAR_FILE, bytes.length);
      // Byte for byte the bytes whose CRC-32 was checked against the jar's record.
      if (!holds(file, bytes)) {
        throw new IOException(file + " does not hold what was written");
      }
      System.load(file.toString());
      return true;
    } catch (IOException | UnsupportedOperationException e) {
      tried.add(COPY + location.name() + ": failed: " + e);
    } catch (UnsatisfiedLinkError e) {
      String message = String.valueOf(e.getMessage());
      if (message.contains(NOEXEC_SIGN)) {
        tried.add(COPY + location.name() + ": the directory is on a file"
            + " system mounted noexec, so no library can be loaded from it (" + message + ")");
      } else {
        tried.add(COPY + location.name() + ": " + message);
      }
    } finally {
      delete(file);
      close(lockChannel);
      delete(lock);
      delete(dir);
      Leftovers.remove(parent, uid);
    }
    return false;
  }

  /**
   * A fresh owner-only directory in `parent` (a directory that passed the trust rule), checked to
   * be what was made.
   */
  static Path createDirectory(Path parent, int uid) throws IOException {
    // A fresh name chosen by the JDK and created atomically, owner-only, in a directory that no
    // one else may rename things in: nobody else can have made it first, put a file of theirs
    // into it or swapped it afterwards.
    Path dir = Files.createTempDirectory(parent, PREFIX, OWNER_ONLY);
    requireOwn(dir, uid, DIRECTORY, 0);
    return dir;
  }

  /**
   * Refuses `path` unless it is of `type`, the user's own, owner-only (a directory may have the
   * setgid bit besides) and, for a file, `size`.
   */
  static void requireOwn(Path path, int uid, int type, long size) throws IOException {
    Map<String, Object> attributes = Files.readAttributes(path, "unix:mode,uid,size",
        NOFOLLOW_LINKS);
    int mode = (Integer) attributes.get("mode");
    int foreign = type == DIRECTORY ? 07077 & ~DIRECTORY_SETGID : 07077;
    if ((mode & TYPE_MASK) != type || (Integer) attributes.get("uid") != uid
        || (mode & foreign) != 0
        || (type == REGULAR_FILE && (Long) attributes.get("size") != size)) {
      throw new IOException(path + " is not what was just made (mode "
          + String.format("%06o", mode) + ", owner " + attributes.get("uid") + ", size "
          + attributes.get("size") + ")");
    }
  }

  /**
   * Whether the file at `path`, read with no symbolic link followed, holds exactly `bytes`. It is
   * read a chunk at a time, so that checking a copy holds no second copy of the library.
   */
  static boolean holds(Path path, byte[] bytes) throws IOException {
    ByteBuffer buffer = ByteBuffer.allocate(Math.min(CHUNK, bytes.length + 1));
    int at = 0;
    try (FileChannel in = FileChannel.open(path, READ, NOFOLLOW_LINKS)) {
      for (int read; (read = in.read(buffer.clear())) >= 0; at += read) {
        if (read > bytes.length - at
            || !Arrays.equals(buffer.array(), 0, read, bytes, at, at + read)) {
          return false;
        }
      }
    }
    return at == bytes.length;
  }

  private static void close(FileChannel channel) {
    if (channel == null) {
      return;
    }
    try {
      channel.close();  // releases its lock
    } catch (IOException e) {
      // Closing a file opened for writing a lock only: nothing was written that could be lost.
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
}
