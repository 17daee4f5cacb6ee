package vardelune;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CyclicBarrier;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Future;
import java.util.function.IntFunction;
import java.util.function.Supplier;

/** What the concurrency tests share: a call's observable outcome, and threads started at once. */
final class Together {
  private Together() {}

  /** "=" and the result bits, or the exception class and message: all a caller can observe. */
  static String outcome(Supplier<double[]> call) {
    try {
      StringBuilder text = new StringBuilder("=");
      for (double v : call.get()) {
        text.append(' ').append(Long.toHexString(Double.doubleToRawLongBits(v)));
      }
      return text.toString();
    } catch (RuntimeException e) {
      return e.getClass().getName() + ": " + e.getMessage();
    }
  }

  /**
   * Runs work(thread) for thread = 0 .. threads - 1 on the pool, all released by one barrier so
   * that they overlap, and returns what they report as wrong, thread by thread.
   */
  static List<String> run(ExecutorService pool, int threads, IntFunction<List<String>> work)
      throws Exception {
    CyclicBarrier start = new CyclicBarrier(threads);
    List<Future<List<String>>> running = new ArrayList<>();
    for (int t = 0; t < threads; t++) {
      final int thread = t;
      running.add(pool.submit(() -> {
        start.await();
        return work.apply(thread);
      }));
    }
    List<String> wrong = new ArrayList<>();
    for (Future<List<String>> f : running) wrong.addAll(f.get());
    return wrong;
  }
}
