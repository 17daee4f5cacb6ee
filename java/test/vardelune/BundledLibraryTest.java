package vardelune;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.params.provider.Arguments.arguments;

import java.io.IOException;
import java.io.OutputStream;
import java.net.URL;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Random;
import java.util.stream.Stream;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** The bundled library's bytes, read from a jar whose entry holds other bytes than it records. */
class BundledLibraryTest {
  @TempDir Path base;

  // Random bytes: deflate keeps them as they are, so a byte changed in the jar is a byte changed
  // in what is read, and no inflater error comes first.
  private static final byte[] LIBRARY = new byte[50_000];

  static {
    new Random(24).nextBytes(LIBRARY);
  }

  private static long crc(byte[] bytes) {
    CRC32 crc = new CRC32();
    crc.update(bytes);
    return crc.getValue();
  }

  /** A jar of one entry, lib.so, holding LIBRARY stored or deflated. */
  private Path jar(String name, int method) throws IOException {
    Path jar = base.resolve(name);
    try (OutputStream file = Files.newOutputStream(jar);
        ZipOutputStream zip = new ZipOutputStream(file)) {
      ZipEntry entry = new ZipEntry("lib.so");
      entry.setMethod(method);
      if (method == ZipEntry.STORED) {
        entry.setSize(LIBRARY.length);
        entry.setCrc(crc(LIBRARY));
      }
      zip.putNextEntry(entry);
      zip.write(LIBRARY);
    }
    return jar;
  }

  static Stream<Arguments> methods() {
    return Stream.of(arguments("stored", ZipEntry.STORED), arguments("deflated",
        ZipEntry.DEFLATED));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("methods")
  void aByteChangedInTheJarIsFound(String name, int method) throws IOException {
    Path intact = jar(name + ".jar", method);
    assertArrayEquals(LIBRARY, BundledLibrary.read(new URL("jar:" + intact.toUri() + "!/lib.so")));
    // The same jar with one byte of the library's data changed where it lies in the file.
    byte[] file = Files.readAllBytes(intact);
    int at = 4096;
    int where = indexOf(file, Arrays.copyOfRange(LIBRARY, at, at + 64));
    file[where] ^= 1;
    Path damaged = Files.write(base.resolve(name + "-damaged.jar"), file);
    byte[] read = LIBRARY.clone();
    read[at] ^= 1;
    BundledLibrary.Damaged e = assertThrows(BundledLibrary.Damaged.class,
        () -> BundledLibrary.read(new URL("jar:" + damaged.toUri() + "!/lib.so")));
    assertEquals(String.format("50000 bytes, CRC-32 %08x; the jar records 50000 bytes,"
        + " CRC-32 %08x", crc(read), crc(LIBRARY)), e.getMessage());
  }

  @Test
  void aFileInADirectoryOnTheClassPathRecordsNothingAndIsReadAsItIs() throws IOException {
    byte[] changed = LIBRARY.clone();
    changed[0] ^= 1;
    Path file = Files.write(base.resolve("lib.so"), changed);
    assertArrayEquals(changed, BundledLibrary.read(file.toUri().toURL()));
  }

  private static int indexOf(byte[] in, byte[] part) {
    for (int i = 0; i + part.length <= in.length; i++) {
      if (Arrays.equals(in, i, i + part.length, part, 0, part.length)) {
        return i;
      }
    }
    throw new AssertionError("the library's bytes are not in the jar as they are");
  }
}
