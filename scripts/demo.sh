#!/usr/bin/env bash
# Runs the demo in a JVM with JNI checking on, against the jar of a build directory: with no
# arguments the table of reference schemes, else the jar's own command on the arguments.
#   scripts/demo.sh BUILD_DIR                              the table
#   scripts/demo.sh BUILD_DIR LOW HIGH P...                a scheme of your own
#   scripts/demo.sh BUILD_DIR --matrix FILE --freqs FILE   a substitution matrix
#   scripts/demo.sh BUILD_DIR --help                       every form the command takes
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [LOW HIGH P... | --matrix FILE --freqs FILE | --help]" >&2
  exit 2
fi
build=$1
shift

jar=$build/vardelune-$(cat "$build/VERSION" 2>/dev/null).jar
for file in "$jar" "$build/examples/vardelune_demo.jar"; do
  if [ ! -f "$file" ]; then
    echo "demo.sh: $file is missing; build first (make build)" >&2
    exit 2
  fi
done

# The jar as users run it: its own library, no library path; native access granted as JDK 24 and
# later ask (the option exists since JDK 17), by the option or, for java -jar, by the manifest.
if [ $# -gt 0 ]; then
  exec java -Xcheck:jni -jar "$jar" "$@"
fi
exec java -Xcheck:jni --enable-native-access=ALL-UNNAMED \
  -cp "$jar:$build/examples/vardelune_demo.jar" vardelune.examples.Demo
