package vardelune;

/**
 * The Java face of libvardelune: the Karlin–Altschul statistics of an integer scoring scheme.
 *
 * <p>{@code CalculateVar(low, high, r)} takes the scores {@code low..high} with {@code r[i]} the
 * probability (not necessarily normalised) of score {@code low + i}, and returns a new
 * {@code double[]} {lambda, K}. It is safe to call from any number of threads at once.
 */
public class FilterSequence {
  static {
    System.loadLibrary("vardelune");
  }

  /**
   * @throws NullPointerException if {@code r} is null
   * @throws IllegalArgumentException if {@code low > 0}, {@code high < 0}, the range is too wide,
   *     {@code r} is shorter than {@code high - low + 1}, a probability is negative, NaN or
   *     infinite, or their sum overflows
   */
  public native double[] CalculateVar(int low, int high, double[] r);
}
