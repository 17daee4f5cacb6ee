package vardelune;

/**
 * The class as a caller writes it who uses the bare libvardelune.so without the jar: declared in
 * the caller's own code, the library loaded from java.library.path.
 */
public class FilterSequence {
  static {
    System.loadLibrary("vardelune");
  }

  public native double[] CalculateVar(int low, int high, double[] r);
}
