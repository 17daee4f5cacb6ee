#!/usr/bin/env bash
# Runs the JUnit tests under -Xcheck:jni. The JVM only prints its JNI warnings and carries on, so
# the output is searched for them: a warning fails the run just as a failed test does, and so does
# the restricted-method warning of JDK 24 and later, which native access granted as those JDKs
# ask (the option exists since JDK 17) keeps away. LIBRARY_DIR "-" sets no library path, for the
# jar that brings its own library. Further arguments go to the JUnit launcher.
#   scripts/run-jvm-tests.sh JAVA LIBRARY_DIR LAUNCHER_JAR CLASS_PATH TEST_JAR [JUNIT_OPTION...]
set -uo pipefail
if [ $# -lt 5 ]; then
  echo "usage: $0 JAVA LIBRARY_DIR LAUNCHER_JAR CLASS_PATH TEST_JAR [JUNIT_OPTION...]" >&2
  exit 2
fi
java=$1 library_dir=$2 launcher=$3 class_path=$4 test_jar=$5
shift 5

log=$(mktemp)
trap 'rm -f "$log"' EXIT

library_path=()
[ "$library_dir" = - ] || library_path=(-Djava.library.path="$library_dir")

"$java" -ea -Xcheck:jni --enable-native-access=ALL-UNNAMED "${library_path[@]}" -jar "$launcher" \
  --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
  --class-path "$class_path" --scan-class-path "$test_jar" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}

if grep -q -E 'WARNING|FATAL ERROR' "$log"; then
  echo >&2
  echo "run-jvm-tests: the JVM reported JNI problems:" >&2
  grep -n -E 'WARNING|FATAL ERROR' "$log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "run-jvm-tests: the JUnit run failed (exit status $status)" >&2
fi
exit "$status"
