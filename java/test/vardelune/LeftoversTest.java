package vardelune;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFilePermissions;
import java.time.Instant;
import java.util.Set;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/** What one load removes of what JVMs killed while copying left behind. */
class LeftoversTest {
  @TempDir Path base;

  /** A private directory as a killed JVM leaves it: its lock and library, two hours old. */
  private static void leftover(Path parent, int number) throws IOException {
    Path dir = Files.createDirectory(parent.resolve(PrivateCopy.PREFIX + number),
        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
    Files.createFile(dir.resolve(PrivateCopy.LOCK_NAME));
    Files.createFile(dir.resolve("libvardelune.so"));
    Files.setLastModifiedTime(dir, FileTime.from(Instant.now().minusSeconds(7200)));
  }

  private long count() throws IOException {
    try (Stream<Path> entries = Files.list(base)) {
      return entries.count();
    }
  }

  /**
   * Any user may fill a shared directory: one load reads a bounded number of its entries, and the
   * next loads go on with what is left.
   */
  @Test
  void oneLoadReadsABoundedPartOfAFullDirectory() throws IOException {
    int more = 7;
    for (int i = 0; i < Leftovers.MOST_ENTRIES + more; i++) {
      leftover(base, 1000 + i);
    }
    int uid = Platform.effectiveUid();
    Leftovers.remove(base, uid);
    assertEquals(more, count());
    Leftovers.remove(base, uid);
    assertEquals(0, count());
  }

  @Test
  void anOldOneGoesAFreshOrForeignOneStays() throws IOException {
    leftover(base, 1);
    leftover(base, 2);
    leftover(base, 3);
    Files.setLastModifiedTime(base.resolve(PrivateCopy.PREFIX + 2), FileTime.from(Instant.now()));
    Path notes = base.resolve(PrivateCopy.PREFIX + 3);
    Files.createFile(notes.resolve("notes"));
    Files.setLastModifiedTime(notes, FileTime.from(Instant.now().minusSeconds(7200)));
    Leftovers.remove(base, Platform.effectiveUid());
    try (Stream<Path> entries = Files.list(base)) {
      assertEquals(Set.of(PrivateCopy.PREFIX + 2, PrivateCopy.PREFIX + 3),
          entries.map(entry -> entry.getFileName().toString()).collect(Collectors.toSet()));
    }
  }
}
