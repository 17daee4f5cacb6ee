import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Paths;

/**
 * Loads vardelune.FilterSequence from the jar named by the argument in two class loaders of one
 * JVM, the way two applications in one container would, and calls each: both must work. Prints
 * what Caller prints, one scheme from each loader.
 */
public class TwoLoaders {
  public static void main(String[] args) throws Exception {
    URL jar = Paths.get(args[0]).toUri().toURL();
    ClassLoader platform = ClassLoader.getPlatformClassLoader();
    try (URLClassLoader first = new URLClassLoader(new URL[] {jar}, platform);
        URLClassLoader second = new URLClassLoader(new URL[] {jar}, platform)) {
      double[] dna = calculate(first, -3, 1, new double[] {0.75, 0, 0, 0, 0.25});
      double[] walk = calculate(second, -1, 1, new double[] {0.75, 0, 0.25});
      System.out.println("dna " + dna[0] + " " + dna[1]);
      System.out.println("walk " + walk[0] + " " + walk[1]);
    }
  }

  private static double[] calculate(ClassLoader loader, int low, int high, double[] r)
      throws Exception {
    Class<?> type = Class.forName("vardelune.FilterSequence", true, loader);
    if (type.getClassLoader() != loader) {
      throw new AssertionError("the class came from another loader");
    }
    Object library = type.getConstructor().newInstance();
    Method method = type.getMethod("CalculateVar", int.class, int.class, double[].class);
    return (double[]) method.invoke(library, low, high, r);
  }
}
