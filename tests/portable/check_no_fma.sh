#!/usr/bin/env bash
# Fails when a shared library holds a fused multiply-add instruction outside the functions named
# as allowed: the library's arithmetic must round every product and sum on its own, as written
# (-ffp-contract=off on every target; GCC contracts a * b + c into one instruction without it, on
# aarch64 at every -O level). Allowed are only functions whose fused instructions round one product
# to the bits the multiply gives (the exact blocks of the kernels whose row in
# stats/kernel_table.h allows it, where ExactProduct's FusedSum, stats/series/exact_product.h, and
# SmallProduct, stats/series/body/small_product.h, are inlined; tests/portable/CMakeLists.txt
# names them). Prints every fused instruction it finds.
#   tests/portable/check_no_fma.sh OBJDUMP LIBRARY [ALLOWED_FUNCTION_REGEX...]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 OBJDUMP LIBRARY [ALLOWED_FUNCTION_REGEX...]" >&2
  exit 2
fi
objdump=$1 library=$2
shift 2

# aarch64: fmadd, fmsub, fnmadd, fnmsub (scalar) and fmla, fmls (vector, by element too);
# x86-64: vfmadd*, vfmsub*, vfnmadd*, vfnmsub*, vfmaddsub*, vfmsubadd* (FMA3), vfmaddpd and the
# other FMA4 forms.
listing=$("$objdump" -d --no-show-raw-insn -C "$library")
if ! grep -q -E '^[0-9a-f]+ <.*>:$' <<<"$listing"; then
  echo "check_no_fma: $objdump shows no functions in $library" >&2
  exit 1
fi
fused=$(awk '
  /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); next }
  $1 ~ /^[0-9a-f]+:$/ && $2 ~ /^(v?f(n)?m(add|sub)|fml[as]$)/ { print fn "\t" $2 }' \
  <<<"$listing")

status=0 allowed=0
while IFS=$'\t' read -r function mnemonic; do
  [ -n "$function" ] || continue
  ok=false
  for pattern in "$@"; do
    if grep -q -E -- "$pattern" <<<"$function"; then ok=true; fi
  done
  if $ok; then
    allowed=$((allowed + 1))
  else
    echo "check_no_fma: $mnemonic in $function" >&2
    status=1
  fi
done <<<"$fused"

if [ $status -ne 0 ]; then
  echo "check_no_fma: $library holds fused multiply-adds outside the allowed functions" >&2
  exit 1
fi
echo "check_no_fma: no fused multiply-add in $library" \
     "outside the allowed functions ($allowed inside them)"
