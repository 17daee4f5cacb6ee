package vardelune;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;
import static vardelune.DirectoryTrustTest.chmod;
import static vardelune.DirectoryTrustTest.directory;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** The private directory and the check of the copy on disk, before anything is loaded. */
class PrivateCopyTest {
  @TempDir Path base;

  private static int mode(Path path) throws IOException {
    return (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS);
  }

  /** In a setgid directory Linux makes the private directory setgid too: that must not fail. */
  @ParameterizedTest(name = "in a directory of mode {0}")
  @ValueSource(strings = {"0700", "2700", "3777"})
  void thePrivateDirectoryIsMadeInDirectoriesThatPassTheRule(String parentMode)
      throws IOException {
    Path parent = directory(base, "parent", parentMode);
    int uid = Platform.effectiveUid();
    DirectoryTrust.requireSafe(DirectoryTrust.realDirectory(parent), uid);
    Path made = PrivateCopy.createDirectory(parent, uid);
    assertEquals(parentMode.charAt(0) >= '2' ? 042700 : 040700, mode(made), "mode of " + made);
  }

  /** A directory found otherwise than it was made is refused, whatever bit is the odd one. */
  @ParameterizedTest(name = "mode {0}")
  @ValueSource(strings = {"2710", "2750", "0770", "0701", "1700", "4700"})
  void aPrivateDirectoryWithAnyOtherBitIsNotWhatWasMade(String odd) throws IOException {
    Path dir = directory(base, "made", odd);
    IOException e = assertThrows(IOException.class,
        () -> PrivateCopy.requireOwn(dir, Platform.effectiveUid(), DirectoryTrust.DIRECTORY, 0));
    assertTrue(e.getMessage().startsWith(dir + " is not what was just made (mode 04" + odd
        + ", owner "), e.getMessage());
  }

  @Test
  void theCopyOnDiskIsItsOwnersAloneAndOfItsSize() throws IOException {
    Path file = Files.write(base.resolve("lib.so"), new byte[10]);
    int uid = Platform.effectiveUid();
    chmod("0600", file);
    PrivateCopy.requireOwn(file, uid, DirectoryTrust.REGULAR_FILE, 10);
    assertThrows(IOException.class,
        () -> PrivateCopy.requireOwn(file, uid, DirectoryTrust.REGULAR_FILE, 11));
    assertThrows(IOException.class,
        () -> PrivateCopy.requireOwn(file, uid, DirectoryTrust.DIRECTORY, 0));
    chmod("0640", file);
    assertThrows(IOException.class,
        () -> PrivateCopy.requireOwn(file, uid, DirectoryTrust.REGULAR_FILE, 10));
  }

  /** What is written (over several chunks of the reading), and what the file holds instead. */
  static Stream<Arguments> files() {
    byte[] written = new byte[200_000];
    new Random(24).nextBytes(written);
    byte[] lastChanged = written.clone();
    lastChanged[written.length - 1] ^= 1;
    byte[] firstChanged = written.clone();
    firstChanged[0] ^= (byte) 0x80;
    return Stream.of(
        arguments("the same bytes", written, written, true),
        arguments("the last byte changed", written, lastChanged, false),
        arguments("the first byte changed", written, firstChanged, false),
        arguments("one byte more", written, Arrays.copyOf(written, written.length + 1), false),
        arguments("one byte less", written, Arrays.copyOf(written, written.length - 1), false),
        arguments("one byte more after a full chunk", Arrays.copyOf(written, 1 << 16),
            Arrays.copyOf(written, (1 << 16) + 1), false),
        arguments("empty, as written", new byte[0], new byte[0], true),
        arguments("empty, one byte on disk", new byte[0], new byte[1], false));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("files")
  void theCopyIsReadBackByteForByte(String name, byte[] written, byte[] onDisk, boolean same)
      throws IOException {
    assertEquals(same, PrivateCopy.holds(Files.write(base.resolve("lib.so"), onDisk), written));
  }
}
