import vardelune.FilterSequence;

/**
 * A caller's program: lambda and K of two schemes, printed exactly (Double.toString gives the
 * shortest decimal that reads back as the same double, so equal text means equal bits).
 */
public class Caller {
  public static void main(String[] args) {
    FilterSequence library = new FilterSequence();
    double[] dna = library.CalculateVar(-3, 1, new double[] {0.75, 0, 0, 0, 0.25});
    double[] walk = library.CalculateVar(-1, 1, new double[] {0.75, 0, 0.25});
    System.out.println("dna " + dna[0] + " " + dna[1]);
    System.out.println("walk " + walk[0] + " " + walk[1]);
  }
}
