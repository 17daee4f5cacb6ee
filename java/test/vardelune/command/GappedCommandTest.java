package vardelune.command;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/** The command's gapped form: its output, its progress bar and its refusals with their status. */
class GappedCommandTest {
  @Test
  void estimatesWithErrorsAndProgress() {
    MainTest.Run run = new MainTest.Run("--gapped", "--open", "11", "--extend", "1", "--precision",
        "0.1", "--length", "200", "--threads", "2", "--progress");
    assertEquals(0, run.status, run.err);
    for (String name : new String[] {"lambda", "K", "H", "alpha", "beta"}) {
      assertTrue(run.out.matches("(?s).*\\n" + name + " +[0-9.e-]+ \\+- [0-9.e-]+\\n.*"),
          () -> name + " missing in " + run.out);
    }
    assertTrue(run.out.contains("stopped by precision"), run.out);
    assertTrue(run.err.contains("100%") && run.err.endsWith("\n"), run.err);
  }

  @Test
  void refusalsHaveTheirStatus() {
    Object[][] cases = {
      {2, "needs --open and --extend", new String[] {"--gapped", "--open", "11"}},
      {2, "unknown option --gap", new String[] {"--gapped", "--gap", "1"}},
      {2, "extend = 0", new String[] {"--gapped", "--open", "11", "--extend", "0"}},
      {2, "--open is \"x\", not an integer", new String[] {"--gapped", "--open", "x",
          "--extend", "1"}},
      {2, "precision = 2.0", new String[] {"--gapped", "--open", "11", "--extend", "1",
          "--precision", "2"}},
      {2, "--seed is given twice", new String[] {"--gapped", "--seed", "1", "--seed", "2"}},
      {1, "linear regime", new String[] {"--gapped", "--open", "0", "--extend", "1"}},
    };
    for (Object[] c : cases) {
      MainTest.Run run = new MainTest.Run((String[]) c[2]);
      assertEquals(c[0], run.status, run.err);
      assertTrue(run.err.contains((String) c[1]), () -> c[1] + " not in " + run.err);
      assertEquals(1, run.err.split("\n").length, run.err);
    }
    MainTest.Run help = new MainTest.Run("--gapped", "--help");
    assertEquals(0, help.status);
    assertTrue(help.out.contains("open + k * extend"), help.out);
  }
}
