// gcd on arbitrary pairs, INT32_MIN included: it must neither trap nor reach undefined behaviour
// (UBSan aborts on that), and it must agree with the same signed steps taken in 128 bits wherever
// their result fits in an int. The one result that does not fit, +2^31, must come back as the
// documented INT32_MIN.
//
// Input: any number of 8-byte records, each two little-endian int32 (a, b); a shorter tail is
// padded with zeros.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "stats.h"

namespace {

__int128 Model(int32_t a, int32_t b) {
  __int128 x = a;
  __int128 y = b;
  if (y < 0) y = -y;
  if (y > x) {
    const __int128 t = x;
    x = y;
    y = t;
  }
  while (y != 0) {
    const __int128 c = x % y;  // truncated towards zero, as in C
    x = y;
    y = c;
  }
  return x;
}

void Check(int32_t a, int32_t b) {
  const int32_t got = gcd(a, b);
  const __int128 want = Model(a, b);
  if (want >= INT32_MIN && want <= INT32_MAX) {
    if (got != static_cast<int32_t>(want)) std::abort();
  } else if (want != __int128{1} << 31 || got != INT32_MIN) {
    std::abort();
  }
  // The model itself: up to its sign, Euclid's result is the greatest common divisor.
  const int64_t magnitude = want < 0 ? static_cast<int64_t>(-want) : static_cast<int64_t>(want);
  if (magnitude != std::gcd(int64_t{a} < 0 ? -int64_t{a} : int64_t{a},
                            int64_t{b} < 0 ? -int64_t{b} : int64_t{b})) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (size_t at = 0; at < size; at += 8) {
    uint8_t record[8] = {};
    std::memcpy(record, data + at, size - at < 8 ? size - at : 8);
    uint32_t a = 0, b = 0;
    for (int i = 3; i >= 0; --i) {
      a = a << 8 | record[i];
      b = b << 8 | record[4 + i];
    }
    Check(static_cast<int32_t>(a), static_cast<int32_t>(b));
  }
  return 0;
}
