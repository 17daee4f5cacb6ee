#!/usr/bin/env bash
# Runs the demo in a JVM with JNI checking on, against the jar of a build directory.
#   scripts/demo.sh BUILD_DIR                              the built-in schemes
#   scripts/demo.sh BUILD_DIR LOW HIGH P...                a scheme of your own
#   scripts/demo.sh BUILD_DIR --matrix FILE --freqs FILE   a substitution matrix
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [LOW HIGH P... | --matrix FILE --freqs FILE]" >&2
  exit 2
fi
build=$1
shift
root=$(cd "$(dirname "$0")/.." && pwd)

jar=$build/vardelune-$(cat "$build/VERSION" 2>/dev/null).jar
for file in "$jar" "$build/examples/vardelune_demo.jar"; do
  if [ ! -f "$file" ]; then
    echo "demo.sh: $file is missing; build first (make build)" >&2
    exit 2
  fi
done

# The jar as users run it: its own library, no library path; native access granted as JDK 24 and
# later ask (the option exists since JDK 17).
exec java -Xcheck:jni --enable-native-access=ALL-UNNAMED \
  -Dvardelune.demo.data="$root/examples/data" -cp "$jar:$build/examples/vardelune_demo.jar" \
  vardelune.examples.Demo "$@"
