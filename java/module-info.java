/** The Karlin–Altschul statistics lambda and K of an integer scoring scheme, through JNI. */
module vardelune {
  exports vardelune;
}
