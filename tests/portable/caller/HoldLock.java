import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;

/**
 * Holds a lock on the file named by the argument, as a JVM does on the lock file of the directory
 * it is copying the library into, says "locked" and waits until it is killed (two minutes at most).
 */
public class HoldLock {
  public static void main(String[] args) throws Exception {
    try (FileChannel channel = FileChannel.open(Paths.get(args[0]), StandardOpenOption.WRITE);
        FileLock lock = channel.lock()) {
      System.out.println("locked " + lock.isValid());
      Thread.sleep(120_000);
    }
  }
}
