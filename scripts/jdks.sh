#!/usr/bin/env bash
# Prints the java launchers the JVM tests run on, one a line: the default one given, then one of
# every newer feature release installed under /usr/lib/jvm for the same machine, oldest first (an
# arm64 JRE installed through multiarch runs only under QEMU and is tested on its own).
#   scripts/jdks.sh DEFAULT_JAVA
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DEFAULT_JAVA" >&2
  exit 2
fi

feature() { # the feature release of a java launcher: 17 for "17.0.15", 25 for "25.0.1"
  "$1" -version 2>&1 | sed -n '1s/^[^"]*"\([0-9]*\).*/\1/p'
}

machine() { # the ELF machine of an executable: 3e00 for x86-64, b700 for aarch64
  od -An -tx1 -j18 -N2 "$1" | tr -d ' \n'
}

default=$(readlink -f "$1")
base=$(feature "$default")
host=$(machine "$default")
echo "$default"
for java in /usr/lib/jvm/*/bin/java; do
  [ -x "$java" ] || continue
  real=$(readlink -f "$java")
  [ "$(machine "$real")" = "$host" ] || continue
  version=$(feature "$real") || continue
  [ -n "$version" ] && [ "$version" -gt "$base" ] && printf '%s %s\n' "$version" "$real"
done | sort -n -k1,1 -u | awk '{ print $2 }'
