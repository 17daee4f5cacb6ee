package vardelune.examples;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import vardelune.FilterSequence;
import vardelune.Frequencies;
import vardelune.ScoringScheme;
import vardelune.SubstitutionMatrix;

/**
 * Times the whole native call, JNI included, against the same steps written out in plain Java,
 * on the demo's schemes and on wider ones where the K series costs most.
 */
public final class CallBench {
  private static final FilterSequence LIBRARY = new FilterSequence();

  /** A scheme as CalculateVar takes it, with its name for the table. */
  private static final class Scheme {
    final String title;
    final int low;
    final int high;
    final double[] r;

    Scheme(String title, int low, int high, double[] r) {
      this.title = title;
      this.low = low;
      this.high = high;
      this.r = r;
    }

    Scheme(String title, ScoringScheme s) {
      this(title, s.low(), s.high(), s.probabilities());
    }
  }

  public static void main(String[] args) throws Exception {
    Locale.setDefault(Locale.ROOT);
    List<Scheme> schemes = new ArrayList<>();
    schemes.add(new Scheme("DNA +1/-3",
        ScoringScheme.matchMismatch(1, -3, Frequencies.uniform("ACGT"))));
    schemes.add(new Scheme("+/-1, 3/4 and 1/4", -1, 1, new double[] {0.75, 0, 0.25}));
    schemes.add(new Scheme("BLOSUM62", ScoringScheme.fromMatrix(
        SubstitutionMatrix.builtIn("BLOSUM62"), Frequencies.robinson1991())));
    for (int range : new int[] {30, 120}) schemes.add(nearZeroMean(range));

    System.out.println("CPU: " + cpu() + "; microseconds per call, best of five rounds");
    System.out.printf("%-22s %12s %12s %9s  %s%n", "scheme", "native us", "Java us", "speed-up",
        "same bits");
    for (Scheme s : schemes) {
      double nativeUs = time(() -> LIBRARY.CalculateVar(s.low, s.high, s.r));
      double javaUs = time(() -> plain(s.low, s.high, s.r));
      double[] a = LIBRARY.CalculateVar(s.low, s.high, s.r);
      double[] b = plain(s.low, s.high, s.r);
      boolean same = Double.doubleToRawLongBits(a[0]) == Double.doubleToRawLongBits(b[0])
          && Double.doubleToRawLongBits(a[1]) == Double.doubleToRawLongBits(b[1]);
      System.out.printf("%-22s %12.1f %12.1f %8.1fx  %s%n", s.title, nativeUs, javaUs,
          javaUs / nativeUs, same ? "yes" : "no (Java's exp is not libm's)");
    }
  }

  /**
   * The CPU as series_bench names it: the model name (which under a hypervisor may not say which
   * core it is), the widest vector extension its flags list, and the logical CPUs of the machine.
   */
  private static String cpu() throws IOException {
    String model = "unknown CPU";
    String flags = "";
    int cpus = 0;
    for (String line : Files.readAllLines(Paths.get("/proc/cpuinfo"))) {
      String value = line.substring(line.indexOf(':') + 1).trim();
      if (line.startsWith("processor")) cpus++;
      if (line.startsWith("model name")) model = value;
      if (line.startsWith("flags")) flags = " " + value + " ";
    }
    String vector = flags.contains(" avx512f ") ? "AVX-512F"
        : flags.contains(" avx2 ") ? "AVX2" : "no AVX2";
    return model + ", " + vector + (flags.contains(" hypervisor ") ? ", virtual machine" : "")
        + ", " + cpus + " CPUs";
  }

  /** Microseconds per call: the best of five rounds of at least 0.2 s, after a warm-up. */
  private static double time(Runnable call) {
    for (long end = System.nanoTime() + 300_000_000L; System.nanoTime() < end; ) call.run();
    double best = Double.MAX_VALUE;
    for (int round = 0; round < 5; round++) {
      long calls = 0;
      long start = System.nanoTime();
      long now;
      do {
        call.run();
        calls++;
        now = System.nanoTime();
      } while (now - start < 200_000_000L);
      best = Math.min(best, (now - start) / 1e3 / calls);
    }
    return best;
  }

  /** A dense scheme on a range of scores whose mean is just below zero: all 500 series terms. */
  private static Scheme nearZeroMean(int range) {
    java.util.Random rng = new java.util.Random(range);
    int low = -((range + 1) / 2);
    double[] r = new double[range + 1];
    double mean = 0;
    double total = 0;
    for (int i = 0; i <= range; i++) {
      r[i] = 0.1 + rng.nextDouble();
      mean += (low + i) * r[i];
      total += r[i];
    }
    double shift = (mean + 1e-3 * total) / range;
    if (shift > 0) r[0] += shift; else r[range] -= shift;
    return new Scheme("mean ~0, range " + range, low, low + range, r);
  }

  /** lambda and K by the library's steps, one operation after another, in plain Java. */
  static double[] plain(int low, int high, double[] pr) {
    int range = high - low;
    double sum = 0;
    for (int i = 0; i <= range; i++) sum = sum + pr[i];
    double[] p = new double[range + 1];
    for (int i = 0; i <= range; i++) p[i] = pr[i] / sum;

    double lambda = -Math.log(p[range]) / high;
    double beta;
    double slope;
    double delta;
    do {
      beta = Math.exp(lambda);
      double temp = Math.exp((double) (low - 1) * lambda);
      double y = 0;
      slope = 0;
      for (int i = 0; i <= range; i++) {
        temp = temp * beta;
        double temp2 = p[i] * temp;
        y = y + temp2;
        slope = slope + (double) (low + i) * temp2;
      }
      delta = (y - 1) / slope;
      lambda = lambda - delta;
    } while (delta / lambda > 1e-6);

    double[] P = new double[500 * range + 1];
    P[0] = 1;
    double term = 1;
    double Sum = 0;
    int lo = 0;
    int hi = 0;
    int j = 1;
    while (j <= 500 && term > 1e-4) {
      int first = range;
      int last = range;
      hi = hi + high;
      lo = lo + low;
      for (int k = hi - lo; k >= 0; --k) {
        double v = 0;
        for (int i = first; i <= last; i++) v = v + P[k - i] * p[i];
        if (first != 0) --first;
        if (k <= range) --last;
        P[k] = v;
      }
      double temp = Math.exp((double) (lo - 1) * lambda);
      term = 0;
      for (int s = lo; s < 0; s++) {
        temp = temp * beta;
        term = term + P[s - lo] * temp;
      }
      for (int s = 0; s <= hi; s++) term = term + P[s - lo];
      term = term / j;
      Sum = Sum + term;
      j = j + 1;
    }

    int i = low;
    while (i < high && p[i - low] == 0) ++i;
    int d = -i;
    while (i < high && d > 1) {
      ++i;
      if (p[i - low] != 0) d = gcd(d, i);
    }
    double K = (d * Math.exp(-2 * Sum)) / ((1 - Math.exp(-lambda * d)) * slope);
    return new double[] {lambda, K};
  }

  private static int gcd(int a, int b) {
    if (b < 0) b = -b;
    if (b > a) {
      int t = a;
      a = b;
      b = t;
    }
    while (b != 0) {
      int c = a % b;
      a = b;
      b = c;
    }
    return a;
  }
}
