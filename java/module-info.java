/**
 * The Karlin–Altschul statistics lambda and K of an integer scoring scheme, through JNI: the class
 * {@link vardelune.FilterSequence} and, inside the jar, its native library. Needs nothing but
 * {@code java.base}; on JDK 24 and later, run with {@code --enable-native-access=vardelune} when
 * the jar is on the module path.
 */
module vardelune {
  exports vardelune;
}
