package vardelune;

import java.io.IOException;
import java.io.InputStream;
import java.net.JarURLConnection;
import java.net.URL;
import java.net.URLConnection;
import java.util.jar.JarEntry;
import java.util.zip.CRC32;

/**
 * The bytes of a library bundled in the jar, with the length and CRC-32 that its zip entry
 * records verified: a truncated or altered file must not reach dlopen, where mapping one can
 * crash the JVM instead of failing, and its error would be taken for a noexec mount.
 *
 * The check is for accidental damage (a disk, a download, a copy gone wrong), which it catches as
 * any zip tool does; anyone who can change the jar can change its records too, and a jar can be
 * trusted no more than any other code on the class path.
 */
final class BundledLibrary {
  private BundledLibrary() {}

  /** The bytes read are not those the jar records. */
  static final class Damaged extends IOException {
    private static final long serialVersionUID = 1L;

    Damaged(String message) {
      super(message);
    }
  }

  /**
   * The bytes of the resource at `url`, checked against its zip entry when it has one (the jar's
   * own, on the class path and on the module path alike); a resource that is no zip entry (a
   * directory on the class path) records nothing to check against.
   */
  static byte[] read(URL url) throws IOException {
    URLConnection connection = url.openConnection();
    long size = -1;
    long crc = -1;
    if (connection instanceof JarURLConnection) {
      JarEntry entry = ((JarURLConnection) connection).getJarEntry();
      size = entry.getSize();
      crc = entry.getCrc();
    }
    byte[] bytes;
    try (InputStream in = connection.getInputStream()) {
      bytes = in.readAllBytes();
    }
    // ZipFile's entry streams verify no CRC-32, whether the entry is stored or deflated: this does.
    CRC32 actual = new CRC32();
    actual.update(bytes);
    if (crc != -1 && (actual.getValue() != crc || bytes.length != size)) {
      throw new Damaged(bytes.length + " bytes, CRC-32 " + hex(actual.getValue())
          + "; the jar records " + size + " bytes, CRC-32 " + hex(crc));
    }
    return bytes;
  }

  private static String hex(long crc) {
    return String.format("%08x", crc);
  }
}
