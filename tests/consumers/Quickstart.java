package consumer;

import vardelune.FilterSequence;

/**
 * The README's call of the raw method, as a program of a project that depends on vardelune: lambda
 * and K of DNA with match +1, mismatch -3 and equal base frequencies, printed with their bits.
 */
public class Quickstart {
  public static void main(String[] args) {
    double[] r = {0.75, 0, 0, 0, 0.25};
    double[] result = new FilterSequence().CalculateVar(-3, 1, r);
    for (double value : result) {
      System.out.println(value + " " + Long.toHexString(Double.doubleToRawLongBits(value)));
    }
  }
}
