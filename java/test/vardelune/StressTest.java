package vardelune;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import org.junit.jupiter.api.Test;

/**
 * Many threads, many calls, good and bad input mixed: every result must have the bits a lone
 * thread got, every bad call the same exception, and neither the native memory (the process's
 * resident set) nor the Java heap may grow between a warm-up and the end. A call that leaked its
 * convolution table (800 KB for the widest scheme here) would add gigabytes over the run.
 */
class StressTest {
  private static final int THREADS = 32;
  private static final int WARM_UP_CALLS = 500;  // per thread
  private static final int CALLS = 3000;         // per thread, after the warm-up
  private static final long RSS_GROWTH_LIMIT_KB = 64 * 1024;
  private static final long HEAP_GROWTH_LIMIT_BYTES = 32L * 1024 * 1024;

  /** One call's arguments, and what a lone thread saw it return or throw. */
  private static final class Case {
    final String name;
    final int low;
    final int high;
    final double[] r;
    final double[] original;
    final String throwsWith;  // for a bad call, the start of its exception's class and message
    String expected;

    Case(String name, int low, int high, double[] r) {
      this(name, low, high, r, null);
    }

    Case(String name, int low, int high, double[] r, String throwsWith) {
      this.name = name;
      this.low = low;
      this.high = high;
      this.r = r;
      this.original = r == null ? null : r.clone();
      this.throwsWith = throwsWith;
    }

    /** The result bits, or the exception class and message: all a caller can observe. */
    String run(FilterSequence f) {
      return Together.outcome(() -> f.CalculateVar(low, high, r));
    }
  }

  /** Random weights over low..high, skewed to the negative scores so that the mean is negative. */
  private static double[] weights(long seed, int low, int high, double density) {
    Random random = new Random(seed);
    double[] r = new double[high - low + 1];
    for (int i = 0; i < r.length; i++) {
      int s = low + i;
      if (s == high || random.nextDouble() < density) {
        r[i] = random.nextDouble() * (s < 0 ? 4 : 1) / (1 + Math.abs(s));
      }
    }
    double mean = 0;
    for (int i = 0; i < r.length; i++) mean += (low + i) * r[i];
    if (mean >= 0) r[0] += (mean + 1) / -low;
    return r;
  }

  private static final String NPE = "java.lang.NullPointerException: ";
  private static final String IAE = "java.lang.IllegalArgumentException: ";

  private static List<Case> cases() {
    double nan = Double.NaN;
    // A protein-matrix-like shape: most pairs score a little below 0, a few score high.
    double[] protein = {0.04, 0.18, 0.24, 0.23, 0.15, 0.07, 0.034, 0.009, 0.026, 0.016, 0.012,
                        0.0037, 0.0005, 0.0004, 0, 0.0002};
    return Arrays.asList(
        new Case("±1, 3/4 and 1/4", -1, 1, new double[] {0.75, 0, 0.25}),
        new Case("DNA +1/-3", -3, 1, new double[] {0.75, 0, 0, 0, 0.25}),
        new Case("±1 near a zero mean, 500 terms", -1, 1, new double[] {0.51, 0, 0.49}),
        new Case("span 2, unnormalised", -2, 2, new double[] {3e-5, 0, 0, 0, 1e-5}),
        new Case("protein-like -4..11", -4, 11, protein),
        new Case("wide -150..50", -150, 50, weights(1, -150, 50, 1.0)),
        new Case("wide sparse -180..20", -180, 20, weights(2, -180, 20, 0.05)),
        new Case("extra elements ignored", -1, 1, new double[] {0.75, 0, 0.25, nan, -1}),
        new Case("all zero: NaN, NaN", -1, 1, new double[] {0, 0, 0}),
        new Case("null", -1, 1, null, NPE + "r is null"),
        new Case("wrong order", 2, 1, new double[] {1, 1}, IAE + "low = 2 and high = 1"),
        new Case("short array", -3, 3, new double[] {0.5, 0.5, 0.5}, IAE + "r has 3 elements"),
        new Case("NaN", -1, 1, new double[] {0.5, nan, 0.5}, IAE + "r[1] (score 0) is NaN"),
        new Case("negative", -2, 1, new double[] {0.5, 0.25, -0.25, 0.5},
            IAE + "r[2] (score 0) is -0.25"),
        new Case("sum overflows", -1, 1, new double[] {1e308, 1e308, 1}, IAE + "the sum"),
        new Case("too wide", Integer.MIN_VALUE, 0, new double[] {1}, IAE + "the score range"));
  }

  private static long residentKb() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    throw new IOException("no VmRSS in /proc/self/status");
  }

  private static long heapAfterGc() {
    Runtime runtime = Runtime.getRuntime();
    for (int i = 0; i < 3; i++) System.gc();
    return runtime.totalMemory() - runtime.freeMemory();
  }

  /** Every thread makes `calls` calls, each walking the cases in its own order; returns mismatches. */
  private static List<String> round(ExecutorService pool, FilterSequence shared, List<Case> cases,
                                    int calls) throws Exception {
    return Together.run(pool, THREADS, thread -> {
      List<String> wrong = new ArrayList<>();
      Random order = new Random(thread);
      for (int k = 0; k < calls; k++) {
        Case c = cases.get(order.nextInt(cases.size()));
        String seen = c.run(shared);
        if (!seen.equals(c.expected)) wrong.add(c.name + ": " + seen + " instead of " + c.expected);
      }
      return wrong;
    });
  }

  @Test
  void manyThreadsOfMixedCallsGetOneThreadsResultsInFlatMemory() throws Exception {
    FilterSequence shared = new FilterSequence();
    List<Case> cases = cases();
    for (Case c : cases) c.expected = c.run(shared);
    for (Case c : cases) {
      String want = c.throwsWith == null ? "=" : c.throwsWith;
      assertTrue(c.expected.startsWith(want), c.name + ": " + c.expected);
    }

    ExecutorService pool = Executors.newFixedThreadPool(THREADS);
    try {
      List<String> wrong = round(pool, shared, cases, WARM_UP_CALLS);
      long rssBefore = residentKb();
      long heapBefore = heapAfterGc();
      wrong.addAll(round(pool, shared, cases, CALLS));
      long rssAfter = residentKb();
      long heapAfter = heapAfterGc();

      System.out.printf("stress: %d threads x %d calls (%d after a warm-up of %d each), %d cases%n",
          THREADS, WARM_UP_CALLS + CALLS, THREADS * CALLS, WARM_UP_CALLS, cases.size());
      System.out.printf("stress: resident set %d kB after the warm-up, %d kB at the end (%+d kB)%n",
          rssBefore, rssAfter, rssAfter - rssBefore);
      System.out.printf("stress: Java heap after GC %d kB after the warm-up, %d kB at the end "
          + "(%+d kB)%n", heapBefore / 1024, heapAfter / 1024, (heapAfter - heapBefore) / 1024);

      assertEquals(new ArrayList<String>(), wrong.subList(0, Math.min(wrong.size(), 20)),
          wrong.size() + " calls saw something else than a lone thread");
      for (Case c : cases) {
        assertTrue(c.r == null || Arrays.equals(c.r, c.original), c.name + ": input changed");
      }
      assertTrue(rssAfter - rssBefore < RSS_GROWTH_LIMIT_KB,
          "resident set grew by " + (rssAfter - rssBefore) + " kB");
      assertTrue(heapAfter - heapBefore < HEAP_GROWTH_LIMIT_BYTES,
          "heap grew by " + (heapAfter - heapBefore) / 1024 + " kB");
    } finally {
      pool.shutdownNow();
    }
  }
}
