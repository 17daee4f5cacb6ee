package vardelune;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

class ConcurrencyTest {
  private static final int THREADS = 16;
  private static final int ROUNDS = 40;

  private static String outcome(FilterSequence f, Scheme s) {
    return Together.outcome(() -> s.call(f));
  }

  /**
   * Sixteen threads start together on one shared instance and one shared set of input arrays,
   * each walking the schemes (good, out of the domain and rejected) in its own order. Every call
   * must see exactly what a lone thread saw, and no input may change.
   */
  @Test
  void manyThreadsAtOnceGetTheResultsOfOneThread() throws Exception {
    List<Scheme> schemes = Stream.of(
            Scheme.inDomain().stream(),
            Scheme.outsideDomain().stream(),
            ArgumentChecksTest.rejected().map(row -> (Scheme) row.get()[0]))
        .flatMap(s -> s)
        .collect(Collectors.toList());
    List<long[]> inputs = schemes.stream()
        .map(s -> s.r == null ? null : CalculateVarTest.bits(s.r))
        .collect(Collectors.toList());
    FilterSequence shared = new FilterSequence();
    List<String> expected =
        schemes.stream().map(s -> outcome(shared, s)).collect(Collectors.toList());

    int n = schemes.size();
    ExecutorService pool = Executors.newFixedThreadPool(THREADS);
    try {
      List<String> wrong = Together.run(pool, THREADS, thread -> {
        List<String> seenWrong = new ArrayList<>();
        for (int round = 0; round < ROUNDS; round++) {
          for (int k = 0; k < n; k++) {
            // Odd threads walk backwards, so different schemes overlap in time.
            int i = Math.floorMod(thread % 2 == 0 ? k + 5 * thread + round : -k - thread, n);
            String seen = outcome(shared, schemes.get(i));
            if (!seen.equals(expected.get(i))) {
              seenWrong.add(schemes.get(i) + ": " + seen + " instead of " + expected.get(i));
            }
          }
        }
        return seenWrong;
      });
      assertEquals(Collections.emptyList(), wrong);
    } finally {
      pool.shutdownNow();
    }
    for (int i = 0; i < n; i++) {
      if (inputs.get(i) != null) {
        Scheme s = schemes.get(i);
        assertArrayEquals(inputs.get(i), CalculateVarTest.bits(s.r), s.name + ": r afterwards");
      }
    }
  }
}
