package vardelune;

/**
 * The Karlin–Altschul statistics λ ({@code lambda}) and {@code K} of an integer scoring scheme,
 * computed by libvardelune through JNI: the two parameters that turn an ungapped local alignment
 * score S of two sequences of lengths m and n into an E-value, E = K·m·n·e<sup>−λS</sup>.
 *
 * <pre>{@code
 * // DNA, match +1 and mismatch -3, equal base frequencies: scores -3..1
 * double[] r = {0.75, 0, 0, 0, 0.25};
 * double[] result = new FilterSequence().CalculateVar(-3, 1, r);
 * double lambda = result[0];  // 1.3740631224599755
 * double K = result[1];       // 0.7107332564625459
 * }</pre>
 *
 * <h2>Threads</h2>
 *
 * <p>The class holds no state and the library no global mutable state: every call uses only its
 * own storage and its own JNI environment. Any number of threads may call {@link #CalculateVar} at
 * once, on one shared instance or on separate ones, even with the same input array (which is only
 * read); each gets exactly the result it would get alone. The library starts no threads.
 *
 * <h2>Loading the native library</h2>
 *
 * <p>The library is loaded when the class is initialised, that is on its first use (creating an
 * instance included). From the jar it needs no option: the jar carries the library for its
 * platform and loads a private copy of it, made only in a directory that no other user can change
 * (neither it nor any directory above it writable by another user, unless sticky, as /tmp is).
 * When nothing can be loaded, that first use throws an
 * {@link UnsatisfiedLinkError} that lists what was tried, why each failed and what to set, and
 * every later use a {@link NoClassDefFoundError} with that error as its cause. The system
 * properties that steer the loading:
 *
 * <dl>
 *   <dt>{@code vardelune.library.path=FILE}
 *   <dd>load this libvardelune.so and nothing else.
 *   <dt>{@code vardelune.tmpdir=DIR}
 *   <dd>the directory under which the jar's library is copied to be loaded (by default
 *       {@code java.io.tmpdir}, then the user's cache directory); a directory that another user
 *       could change is refused.
 *   <dt>{@code vardelune.library.fallback=system}
 *   <dd>when the jar's own library cannot be loaded (damaged, or no safe place for its copy),
 *       load {@code libvardelune.so} from {@code java.library.path} instead of failing.
 *   <dt>{@code java.library.path}
 *   <dd>where {@code System.loadLibrary("vardelune")} looks when the jar holds no library for this
 *       platform, or after a failed bundled copy when the fallback above is set.
 * </dl>
 *
 * <p>On JDK 24 and later, grant native access to the code that loads it:
 * {@code --enable-native-access=ALL-UNNAMED} with the jar on the class path,
 * {@code --enable-native-access=vardelune} on the module path. The order of the attempts, the
 * checks on the copy and every message are described in the project's docs/loading.md.
 */
public class FilterSequence {
  static {
    NativeLibrary.load();
  }

  /**
   * Creates an instance; it holds no state, so one instance serves every thread, as do separate
   * ones. The first use of the class loads the native library.
   *
   * @throws UnsatisfiedLinkError on the first use of the class, if the native library cannot be
   *     loaded (the message says what was tried and why each attempt failed)
   * @throws NoClassDefFoundError on any later use, after such a failure
   */
  public FilterSequence() {}

  /**
   * Computes λ and K of the scoring scheme in which the score {@code low + i} has the probability
   * {@code r[i]}, for the scores {@code low} to {@code high}.
   *
   * <p>λ is the positive root of Σ p(s)·e<sup>λs</sup> = 1 over the scores s, found by Newton's
   * method. K comes from a series over the distributions of sums of j = 1, 2, … independent scores,
   * computed by repeated convolution, with at most 500 terms; the series stops after the first
   * term not above 10<sup>−4</sup>. The results are deterministic: the same arguments give the same
   * bits on every call and every thread, and multiplying every probability by a power of two
   * (while the values stay exact and their sum finite) gives the same bits too.
   *
   * <h4>The domain</h4>
   *
   * <p>The statistics are defined for {@code low < 0 < high}, a nonzero probability for
   * {@code high} and a negative mean score. The checks listed under Throws run first, in that
   * order, before anything is computed; arguments that pass them are computed as they are, and
   * outside the domain the results are these:
   *
   * <ul>
   *   <li>every probability zero, a zero probability for {@code high}, or {@code high == 0}:
   *       λ and K are NaN;
   *   <li>a mean score of 0 or above (this includes {@code low == 0}): λ is at or near 0 and K is
   *       meaningless, possibly not finite;
   *   <li>a mean so close to 0 (about −1e−9 or nearer) that rounding decides the last Newton steps:
   *       λ possibly at or below 0, K meaningless, possibly negative;
   *   <li>a probability of {@code high} below about 1/{@link Double#MAX_VALUE} (5.6e−309) after
   *       normalising: λ and K are NaN;
   *   <li>weights that underflow at the start of Newton's method (for example scores −170 to 1 with
   *       0.5 at −170, 0.49 at 0 and 0.01 at 1): λ and K are +Infinity.
   * </ul>
   *
   * <h4>Cost</h4>
   *
   * <p>Most of the time goes to the series of K: term j convolves j·(high − low) + 1 table entries
   * with the high − low + 1 probabilities, so the time grows with the square of the range
   * (high − low) and with the square of the number of terms, up to about 500²/2·(high − low)²
   * multiply–adds when all 500 terms run (a mean score close to 0). A dense scheme with all 500
   * terms takes about 0.1 s at range 50, 1 s at range 200 and 5 s at range 500 on one core of an
   * Intel Xeon server (Sapphire Rapids class), and a protein matrix such as BLOSUM62 (range 15, 46
   * terms) tens of microseconds. Every accepted call returns, but the widest ranges accepted would
   * take years.
   *
   * <p>Memory: the convolution table of 500·(high − low) + 1 doubles (2 MB at range 500), allocated
   * at once and freed before the call returns, and high − low + 1 doubles for the normalised
   * probabilities; nothing is kept between calls. The elements of {@code r} are held only while
   * they are checked and copied, not during the computation. On a system that overcommits memory
   * (Linux by default) a huge table may be granted and then not be there when its pages are
   * touched: the kernel then ends the whole JVM instead of this method throwing
   * {@link OutOfMemoryError}. A caller that accepts schemes from outside should bound the range
   * itself.
   *
   * @param low the lowest score of the scheme; at most 0 (the statistics need it below 0)
   * @param high the highest score of the scheme; at least 0 (the statistics need it above 0, with
   *     a nonzero probability)
   * @param r the probabilities of the scores {@code low} to {@code high}: {@code r[i]} belongs to
   *     the score {@code low + i}. They need not sum to 1 (counts will do: they are divided by
   *     their sum); elements after the first {@code high - low + 1} are ignored; the array is never
   *     changed
   * @return a new array of length 2: λ at index 0, K at index 1
   * @throws NullPointerException if {@code r} is null
   * @throws IllegalArgumentException if {@code low > 0} or {@code high < 0} (which covers
   *     {@code high < low}); if {@code high - low + 1} or {@code 500 * (high - low) + 1} does not
   *     fit in an {@code int}; if {@code r} has fewer than {@code high - low + 1} elements; if one
   *     of those elements is negative, NaN or infinite (the message names the first, its index and
   *     its score); or if their sum overflows to infinity. Each message names the argument and the
   *     values at fault.
   * @throws OutOfMemoryError if the normalised probabilities or the convolution table cannot be
   *     allocated (the message names which, and the scores), or the JVM cannot allocate the result
   *     array or hand out the elements of {@code r}
   * @throws UnsatisfiedLinkError if the library that was loaded does not define this method (a
   *     file named by {@code vardelune.library.path} that is not libvardelune)
   */
  public native double[] CalculateVar(int low, int high, double[] r);
}
