package vardelune;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributes;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The rule a directory must pass to hold a private copy, over directories that any user can set
 * up: the user's own, in every mode that matters, below one open to all, and behind links. (The
 * setups of a second user, who would attack the copy, are tests/portable/jar_test.sh's, as root.)
 */
class DirectoryTrustTest {
  @TempDir Path base;

  /** Makes a directory below `base` and sets its mode, the setgid, sticky and setuid bits too. */
  static Path directory(Path base, String name, String mode) throws IOException {
    Path dir = Files.createDirectories(base.resolve(name));
    chmod(mode, dir);
    return dir;
  }

  /** chmod, as the "unix" view of the file system sets every mode bit (no process is started). */
  static void chmod(String mode, Path path) throws IOException {
    Files.setAttribute(path, "unix:mode", Integer.parseInt(mode, 8), LinkOption.NOFOLLOW_LINKS);
    assertEquals(Integer.parseInt(mode, 8),
        (Integer) Files.getAttribute(path, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 07777,
        "the mode of " + path);
  }

  /** A directory setup: what it is called, and the path a copy would be asked to go under. */
  interface Setup {
    Path make(Path base) throws IOException;
  }

  /**
   * Each setup, and what the rule says: null where it lets a copy in, else how its refusal starts,
   * with %s for the directory refused and %o for the owner and group of that directory.
   */
  static Stream<Arguments> setups() {
    return Stream.of(
        arguments("0700, the user's own", (Setup) b -> directory(b, "own", "0700"), null),
        arguments("2700, setgid", (Setup) b -> directory(b, "setgid", "2700"), null),
        arguments("1777, sticky as /tmp", (Setup) b -> directory(b, "sticky", "1777"), null),
        arguments("0777, open to all", (Setup) b -> directory(b, "open", "0777"),
            "%s is writable by its group and others (%o, mode 0777) and has no sticky bit, so"
                + " another user could swap the library in it before it is loaded; its owner can"
                + " close it with chmod go-w (or chmod +t, for a directory meant to be shared)"),
        arguments("2770, a setgid project directory", (Setup) b -> directory(b, "team", "2770"),
            "%s is writable by its group (%o, mode 2770) and has no sticky bit"),
        arguments("0703, writable by others", (Setup) b -> directory(b, "others", "0703"),
            "%s is writable by others (%o, mode 0703) and has no sticky bit"),
        arguments("0700 below a directory open to all",
            (Setup) b -> directory(directory(b, "open", "0777"), "mine", "0700"),
            "%s (above %s/mine) is writable by its group and others (%o, mode 0777)"),
        arguments("a link to a directory of the user's", (Setup) b -> Files.createSymbolicLink(
            b.resolve("link"), directory(b, "own", "0700")), null),
        arguments("a link to a directory open to all", (Setup) b -> Files.createSymbolicLink(
            b.resolve("link"), directory(b, "open", "0777")),
            "%s is writable by its group and others (%o, mode 0777)"));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("setups")
  void theRuleOverDirectorySetups(String name, Setup setup, String refusal) throws IOException {
    int uid = Platform.effectiveUid();
    // The directory the test starts from must pass, or no row could.
    DirectoryTrust.requireSafe(DirectoryTrust.realDirectory(base), uid);
    Path real = DirectoryTrust.realDirectory(setup.make(base));
    if (refusal == null) {
      DirectoryTrust.requireSafe(real, uid);
      return;
    }
    DirectoryTrust.Refusal e = assertThrows(DirectoryTrust.Refusal.class,
        () -> DirectoryTrust.requireSafe(real, uid));
    // The refused directory is the first one named, the setup's or one above it.
    Path refused = refusal.startsWith("%s (above") ? real.getParent() : real;
    PosixFileAttributes attributes = Files.readAttributes(refused, PosixFileAttributes.class);
    String expected = refusal.replace("%o", "owner " + attributes.owner().getName() + ", group "
        + attributes.group().getName()).replace("%s", refused.toString());
    assertTrue(e.getMessage().startsWith(expected), e.getMessage() + "\nshould start with\n"
        + expected);
  }

  @Test
  void aPartSwappedForALinkAfterResolvingIsNoticed() throws IOException {
    Path link = Files.createSymbolicLink(base.resolve("link"), directory(base, "own", "0700"));
    DirectoryTrust.Refusal e = assertThrows(DirectoryTrust.Refusal.class,
        () -> DirectoryTrust.requireSafe(link, Platform.effectiveUid()));
    assertEquals(link + " changed while it was checked: it is no longer a directory",
        e.getMessage());
  }
}
