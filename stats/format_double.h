// A double in an error message, written as Java writes the special values and otherwise as the
// shortest string that reads back as the same double, so that a message names the exact value it
// refused. Shared by both libraries' argument checks.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <system_error>

namespace vardelune {

inline void FormatDouble(double v, char* out, std::size_t size) {
  if (std::isnan(v)) {
    std::snprintf(out, size, "NaN");
  } else if (std::isinf(v)) {
    std::snprintf(out, size, v > 0 ? "Infinity" : "-Infinity");
  } else {
    const std::to_chars_result r = std::to_chars(out, out + size - 1, v);
    *(r.ec == std::errc() ? r.ptr : out) = '\0';
  }
}

}  // namespace vardelune
