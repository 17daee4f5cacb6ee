#!/usr/bin/env bash
# Fails when a shared library imports a glibc symbol version newer than the baseline (2.17 by
# default), so that it would not load on the older Linux systems the jar is meant for. Prints the
# versions it imports and every symbol above the baseline.
# OBJDUMP names the objdump to use (one that reads the library's machine), objdump by default.
#   tests/portable/check_glibc_versions.sh LIBRARY [BASELINE]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 LIBRARY [BASELINE]" >&2
  exit 2
fi
library=$1 baseline=${2:-2.17}

# The dynamic symbols the library needs from elsewhere (*UND*), with the version each asks for.
imports=$("${OBJDUMP:-objdump}" -T "$library" | awk '$0 ~ /\*UND\*/ && match($0, /\(GLIBC_[0-9.]+\)/) {
  print substr($0, RSTART + 7, RLENGTH - 8), $NF }')
if [ -z "$imports" ]; then
  echo "check_glibc_versions: objdump -T shows no versioned glibc import in $library" >&2
  exit 1
fi
echo "glibc versions imported by $library (count, version):"
printf '%s\n' "$imports" | awk '{ print $1 }' | sort -V | uniq -c

newer=$(printf '%s\n' "$imports" | while read -r version symbol; do
  highest=$(printf '%s\n%s\n' "$version" "$baseline" | sort -V | tail -n 1)
  if [ "$version" != "$baseline" ] && [ "$highest" = "$version" ]; then
    echo "  $symbol@GLIBC_$version"
  fi
done)
if [ -n "$newer" ]; then
  echo "check_glibc_versions: imports newer than GLIBC_$baseline:" >&2
  printf '%s\n' "$newer" >&2
  exit 1
fi
echo "nothing newer than GLIBC_$baseline"
