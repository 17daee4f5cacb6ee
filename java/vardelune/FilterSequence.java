package vardelune;

/**
 * The Java face of libvardelune: the Karlin–Altschul statistics of an integer scoring scheme.
 *
 * <p>{@code CalculateVar(low, high, r)} takes the scores {@code low..high} with {@code r[i]} the
 * probability (not necessarily normalised) of score {@code low + i}, and returns a new
 * {@code double[]} {lambda, K}. It is safe to call from any number of threads at once.
 *
 * <p>The native library is loaded when the class is initialised: the file named by the system
 * property {@code vardelune.library.path} if it is set, else the library bundled in the jar for
 * this platform, copied into a directory that no other user can change, else (only when the jar
 * holds none for this platform, or {@code -Dvardelune.library.fallback=system} asks for it)
 * {@code libvardelune.so} from {@code java.library.path}. When none loads,
 * initialisation throws an {@link UnsatisfiedLinkError} that lists what was tried and why each
 * failed. On JDK 24 and later, grant native access to the caller: {@code
 * --enable-native-access=ALL-UNNAMED} with the jar on the class path, {@code
 * --enable-native-access=vardelune} on the module path.
 */
public class FilterSequence {
  static {
    NativeLibrary.load();
  }

  /** The class holds no state: one instance serves every thread, as do separate ones. */
  public FilterSequence() {}

  /**
   * @throws NullPointerException if {@code r} is null
   * @throws IllegalArgumentException if {@code low > 0}, {@code high < 0}, the range is too wide,
   *     {@code r} is shorter than {@code high - low + 1}, a probability is negative, NaN or
   *     infinite, or their sum overflows
   */
  public native double[] CalculateVar(int low, int high, double[] r);
}
