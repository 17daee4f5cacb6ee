#include "stats.h"

// The steps run in 64-bit arithmetic so that no input can trap or overflow: negating INT32_MIN
// and INT32_MIN % -1 are both fine there. Wherever the 32-bit steps are defined this gives their
// result. The one result that does not fit, +2^31 (gcd(0, INT32_MIN) and the like), comes back
// reduced modulo 2^32, as INT32_MIN.
extern "C" __attribute__((visibility("default"))) int gcd(int a, int b) {
  int64_t x = a;
  int64_t y = b;
  if (y < 0) y = -y;
  if (y > x) {
    const int64_t t = x;
    x = y;
    y = t;
  }
  while (y != 0) {
    const int64_t c = x % y;
    x = y;
    y = c;
  }
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(x)));
}
