#!/usr/bin/env bash
# The jar as a Java developer meets it: only the built jar is copied into an empty directory, a
# small caller's program is compiled against it and run with no library path, on each JDK given.
# Every run must end either in λ and K with the expected bits and no JVM warning, or in an
# UnsatisfiedLinkError that says what went wrong; never in a crash, a hang or a file left behind.
#   tests/portable/jar_test.sh JAR [--noexec] JAVA...
# With --noexec it runs the cases of a temporary directory mounted noexec, on a small tmpfs that
# it mounts (and unmounts) itself; where mounting is refused it says so and exits 77 (skipped).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 JAR [--noexec] JAVA..." >&2
  exit 2
fi
jar=$1
shift
if [ ! -f "$jar" ] || [ "${jar%.jar}" = "$jar" ]; then
  echo "jar_test: $jar is not a jar" >&2
  exit 2
fi
noexec=false
if [ "$1" = --noexec ]; then
  noexec=true
  shift
fi

# What the caller's program prints: the values the library gives for these two schemes.
expected='dna 1.3740631224599755 0.7107332564625459
walk 1.0986122886681096 0.3336369299519415'

work=$(mktemp -d)
mounts=()
cleanup() {
  for m in "${mounts[@]}"; do umount "$m" || echo "jar_test: could not unmount $m" >&2; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$jar" "$work/vardelune.jar"
cd "$work" || exit 1
unset XDG_CACHE_HOME
touch a-file  # a directory below a regular file can be created by no one, root included

failures=0
case_number=0
java= javac= jdk=

# run NAME ok|fail [PATTERN...] -- JAVA_ARGS...: runs java in $work with a fresh java.io.tmpdir
# and user.home of its own (unless the arguments set them). "ok": the run prints $expected and
# nothing else. "fail": it ends in the loader's UnsatisfiedLinkError, whose text matches every
# PATTERN (extended regular expressions). In both cases neither directory may hold a file after.
run() {
  local name=$1 want=$2
  shift 2
  local patterns=()
  while [ "$1" != -- ]; do patterns+=("$1"); shift; done
  shift
  case_number=$((case_number + 1))
  local tmp=$work/tmp-$case_number home=$work/home-$case_number
  mkdir -p "$tmp" "$home"
  local out status problem=
  out=$(timeout 120 "$java" -Xcheck:jni -Djava.io.tmpdir="$tmp" -Duser.home="$home" "$@" 2>&1)
  status=$?
  [ -z "${tolerate:-}" ] || out=$(grep -v -F -x "$tolerate" <<<"$out")
  if [ $status -eq 124 ]; then
    problem="did not end within 120 s"
  elif grep -q -E 'A fatal error has been detected|SIGSEGV|SIGBUS' <<<"$out"; then
    problem="the JVM crashed"
  elif [ "$want" = ok ]; then
    [ $status -eq 0 ] || problem="exit status $status"
    [ "$out" = "$expected" ] || problem="${problem:+$problem; }not the expected output"
  elif [ $status -eq 0 ]; then
    problem="loaded, but should have failed"
  elif ! grep -q 'java.lang.UnsatisfiedLinkError: vardelune: ' <<<"$out"; then
    problem="no UnsatisfiedLinkError from the loader"
  else
    for pattern in "${patterns[@]}"; do
      grep -q -E -- "$pattern" <<<"$out" || problem="${problem:+$problem; }message lacks /$pattern/"
    done
  fi
  if grep -q 'WARNING' <<<"$out"; then
    problem="${problem:+$problem; }the JVM printed a warning"
  fi
  # The extraction directory goes too; under home only the (empty) cache directory may stay.
  local left
  left=$( (find "$tmp" -mindepth 1; find "$home" -mindepth 1 -not -type d) 2>/dev/null |
    tr '\n' ' ')
  [ -z "$left" ] || problem="${problem:+$problem; }left behind: $left"
  if [ -n "$problem" ]; then
    failures=$((failures + 1))
    echo "FAIL $jdk $name: $problem"
    printf '%s\n' "$out" | sed 's/^/    /'
  else
    echo "ok   $jdk $name"
    # The message a user sees, for the record: up to its advice.
    [ "$want" = ok ] || printf '%s\n' "$out" | sed -n '1,/^To fix/p' | sed 's/^/    /'
  fi
}

# together N: N JVMs started at once, all extracting into the same java.io.tmpdir.
together() {
  local n=$1 i pids=() status=0
  local tmp=$work/tmp-together
  mkdir -p "$tmp"
  for i in $(seq "$n"); do
    timeout 120 "$java" -Xcheck:jni -Djava.io.tmpdir="$tmp" -Duser.home="$work/home-together" \
      "${cp_args[@]}" Caller >"$work/together-$i.out" 2>&1 &
    pids+=($!)
  done
  for i in $(seq "$n"); do
    wait "${pids[$((i - 1))]}" || status=1
    [ "$(cat "$work/together-$i.out")" = "$expected" ] || status=1
  done
  [ -z "$(ls -A "$tmp")" ] || status=1
  if [ $status -ne 0 ]; then
    failures=$((failures + 1))
    echo "FAIL $jdk $n JVMs at once"
    for i in $(seq "$n"); do sed "s/^/    $i: /" "$work/together-$i.out"; done
    ls -la "$tmp"
  else
    echo "ok   $jdk $n JVMs at once"
  fi
  rm -rf "$tmp"
}

cp_args=(--enable-native-access=ALL-UNNAMED -cp vardelune.jar:classes)
lib=  # the jar's library for the platform of the JVM under test, extracted

basic_cases() {
  run "class path" ok -- "${cp_args[@]}" Caller
  run "module path" ok -- --enable-native-access=vardelune -p vardelune.jar \
    --add-modules vardelune -cp classes Caller
  # An executable jar of the caller's that grants native access in its manifest instead.
  printf 'Main-Class: Caller\nClass-Path: vardelune.jar\nEnable-Native-Access: ALL-UNNAMED\n' \
    >app.mf
  "$bin/jar" cfm app.jar app.mf -C classes Caller.class || exit 1
  run "executable jar, Enable-Native-Access in its manifest" ok -- -jar app.jar
  mkdir -p relative-tmp chosen
  run "relative java.io.tmpdir" ok -- "${cp_args[@]}" -Djava.io.tmpdir=relative-tmp Caller
  run "vardelune.tmpdir" ok -- "${cp_args[@]}" -Dvardelune.tmpdir=chosen Caller
  for dir in relative-tmp chosen; do
    if [ -n "$(ls -A $dir)" ]; then
      failures=$((failures + 1))
      echo "FAIL $jdk left behind in $dir: $(ls -A $dir)"
    fi
  done
  if [ "${jdk#JDK}" -ge 24 ]; then
    run "native access denied, class path" fail 'does not allow this code to load' \
      'To fix: run java with --enable-native-access=ALL-UNNAMED' -- \
      --illegal-native-access=deny -cp vardelune.jar:classes Caller
    run "native access denied, module path" fail \
      'To fix: run java with --enable-native-access=vardelune' -- \
      --illegal-native-access=deny -p vardelune.jar --add-modules vardelune -cp classes Caller
  fi
  run "two class loaders in one JVM" ok -- --enable-native-access=ALL-UNNAMED -cp classes \
    TwoLoaders vardelune.jar
  together 4
  # Root may write into any directory, so here the unwritable java.io.tmpdir is one that cannot
  # exist; JDK 25 and later say so themselves. The noexec cases add a read-only mount.
  tolerate="WARNING: java.io.tmpdir directory does not exist"
  run "unwritable java.io.tmpdir: the cache directory instead" ok -- "${cp_args[@]}" \
    -Djava.io.tmpdir=a-file/tmp Caller
  run "unwritable java.io.tmpdir and home" fail \
    'java.io.tmpdir \(a-file/tmp\): failed: .*Not a directory' \
    'cache directory .*a-file is not a directory' \
    'System.loadLibrary' '^To fix: set -Dvardelune.tmpdir=DIR' -- \
    "${cp_args[@]}" -Djava.io.tmpdir=a-file/tmp -Duser.home="$work/a-file" Caller
  mkdir -p "$work/shared-home/.cache/vardelune" && chmod 777 "$work/shared-home/.cache/vardelune"
  run "unwritable java.io.tmpdir, cache directory writable by all" fail \
    'cache directory .*is open to other users \(owner [a-z]+, rwxrwxrwx\)' -- \
    "${cp_args[@]}" -Djava.io.tmpdir=a-file/tmp -Duser.home="$work/shared-home" Caller
  tolerate=
  run "vardelune.library.path names the library" ok -- "${cp_args[@]}" \
    -Dvardelune.library.path=$lib Caller
  run "vardelune.library.path in two class loaders" ok -- --enable-native-access=ALL-UNNAMED \
    -Dvardelune.library.path=$lib -cp classes TwoLoaders vardelune.jar
  run "vardelune.library.path names a missing file" fail \
    '-Dvardelune.library.path=missing.so' 'leave it unset' -- \
    "${cp_args[@]}" -Dvardelune.library.path=missing.so Caller
  run "vardelune.library.path names a file that is no library" fail \
    '-Dvardelune.library.path=a-file: .*a-file' -- \
    "${cp_args[@]}" -Dvardelune.library.path=a-file Caller
  run "unsupported platform" fail \
    'holds no library for os.name=Linux, os.arch=riscv64' 'System.loadLibrary' -- \
    "${cp_args[@]}" -Dos.arch=riscv64 Caller
  run "a changed byte in the jar's library" fail 'is damaged' 'download the jar again' -- \
    --enable-native-access=ALL-UNNAMED -cp damaged.jar:classes Caller
  run "the jar's library cut short, its checksum gone" fail 'is damaged' -- \
    --enable-native-access=ALL-UNNAMED -cp truncated.jar:classes Caller
}

noexec_cases() {
  run "noexec java.io.tmpdir: the cache directory instead" ok -- "${cp_args[@]}" \
    -Djava.io.tmpdir="$work/noexec/tmp" Caller
  run "noexec java.io.tmpdir and cache directory" fail \
    'java.io.tmpdir .*mounted noexec' 'cache directory .*mounted noexec' \
    'failed to map segment' 'To fix: set -Dvardelune.tmpdir=DIR' -- \
    "${cp_args[@]}" -Djava.io.tmpdir="$work/noexec/tmp" -Duser.home="$work/noexec/home" Caller
  run "noexec vardelune.tmpdir" fail 'vardelune.tmpdir .*mounted noexec' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$work/noexec/chosen" Caller
  run "read-only java.io.tmpdir: the cache directory instead" ok -- "${cp_args[@]}" \
    -Djava.io.tmpdir="$work/readonly" Caller
  run "read-only java.io.tmpdir, noexec cache directory" fail \
    'java.io.tmpdir .*failed: .*Read-only file system' \
    'cache directory .*mounted noexec' -- \
    "${cp_args[@]}" -Djava.io.tmpdir="$work/readonly" -Duser.home="$work/noexec/home" Caller
}

if $noexec; then
  mkdir noexec
  if ! err=$(mount -t tmpfs -o noexec,nosuid,size=16m vardelune-test "$work/noexec" 2>&1); then
    echo "SKIP: cannot mount a noexec tmpfs here ($err); the noexec cases did not run"
    exit 77
  fi
  mounts+=("$work/noexec")
  mkdir -p noexec/tmp noexec/home noexec/chosen readonly
  if ! err=$(mount -t tmpfs -o ro,size=1m vardelune-test "$work/readonly" 2>&1); then
    echo "jar_test: mounted a noexec tmpfs but not a read-only one: $err" >&2
    exit 1
  fi
  mounts+=("$work/readonly")
fi

# Jars with damaged libraries, those of every platform: one byte changed, and cut short with the
# checksum gone.
jdk_bin=$(dirname "$(readlink -f "$1")")
mkdir extracted damaged truncated
(cd extracted && "$jdk_bin/jar" xf ../vardelune.jar) || exit 1
cp -r extracted/. damaged/ && cp -r extracted/. truncated/
rm -r damaged/META-INF truncated/META-INF
for inside in $(cd extracted && echo vardelune/native/*/libvardelune.so); do
  printf 'X' | dd of="damaged/$inside" bs=1 seek=4096 conv=notrunc status=none
  head -c 50000 "extracted/$inside" >"truncated/$inside" && rm "truncated/$inside.sha256"
done
"$jdk_bin/jar" cf damaged.jar -C damaged . && "$jdk_bin/jar" cf truncated.jar -C truncated . ||
  { echo "jar_test: cannot build the damaged jars" >&2; exit 1; }

for java in "$@"; do
  bin=$(dirname "$(readlink -f "$java")")
  javac=$bin/javac
  jdk=JDK$("$java" -version 2>&1 | sed -n '1s/^[^"]*"\([0-9]*\).*/\1/p')
  arch=$("$java" -XshowSettings:properties -version 2>&1 | sed -n 's/^ *os\.arch = //p')
  [ "$arch" != amd64 ] || arch=x86_64
  lib=extracted/vardelune/native/linux-$arch/libvardelune.so
  if [ ! -f "$lib" ]; then
    echo "jar_test: the jar holds no library for linux-$arch, the platform of $java" >&2
    exit 1
  fi
  [ "$arch" = x86_64 ] || jdk="$jdk-$arch"
  rm -rf classes && mkdir classes
  "$javac" -d classes -cp vardelune.jar "$here"/caller/*.java || exit 1
  if $noexec; then noexec_cases; else basic_cases; fi
done

if [ $failures -ne 0 ]; then
  echo "jar_test: $failures case(s) failed"
  exit 1
fi
