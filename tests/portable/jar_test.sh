#!/usr/bin/env bash
# The jar as a Java developer meets it: only the built jar is copied into an empty directory, a
# small caller's program is compiled against it and run with no library path, on each JDK given.
# Every run must end either in λ and K with the expected bits and no JVM warning, or in an
# UnsatisfiedLinkError that says what went wrong; never in a crash, a hang or a file left behind.
#   tests/portable/jar_test.sh JAR [--noexec|--other-users] JAVA...
# With --noexec it runs the cases of a temporary directory mounted noexec, on a small tmpfs that
# it mounts (and unmounts) itself; where mounting is refused it says so and exits 77 (skipped).
# With --other-users it runs the JVM as the user vardelune-victim, in directories set up by a
# second user, vardelune-other, who tries to get a library of theirs loaded into it: each run must
# end in a refusal that says why, or in the jar's library loaded, never in the other user's. The
# two are system users in the group vardelune-team, made (as root) when missing and kept for the
# next run; where that is refused it says so and exits 77.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 JAR [--noexec|--other-users] JAVA..." >&2
  exit 2
fi
jar=$1
shift
if [ ! -f "$jar" ] || [ "${jar%.jar}" = "$jar" ]; then
  echo "jar_test: $jar is not a jar" >&2
  exit 2
fi
mode=basic
case $1 in
  --noexec | --other-users) mode=${1#--}; shift ;;
esac

# What the caller's program prints: the values the library gives for these two schemes.
expected='dna 1.3740631224599755 0.7107332564625459
walk 1.0986122886681096 0.3336369299519415'
# What the jar's command prints for its bundled BLOSUM62.
command_expected='scheme  BLOSUM62 with the robinson1991 frequencies
scores  -4 to 11, mean -0.952124
lambda  0.3176059576358021
K       0.13374049981459918
H       0.4012145244974723'
# The documented programs: the first java block of a section is the program, its first text block
# the output (the README's quick start, and the length correction of docs/api.md's E-values).
readme=$here/../../README.md
api_doc=$here/../../docs/api.md
readme_block() { # readme_block HEADING java|text [FILE]: that block of the section under HEADING
  awk -v lang="$2" -v heading="$1" '/^#+ /{inside = ($0 == heading)} inside && /^```/ {
      if (open) {open = 0; if (grab) exit; next} open = 1; grab = ($0 == "```" lang); next}
    open && grab' "${3:-$readme}"
}
quick_start() { readme_block "## Quick start" "$1" "${2:-}"; }
length_correction() { readme_block "## E-values and bit scores" "$1" "$api_doc"; }
gapped_doc=$here/../../docs/gapped.md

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
# With --other-users: the command that runs the JVM as vardelune-victim, the owner of the
# directories made for it, the environment of a case (env VAR=VALUE), and the directories the
# victim's JVM must never write into (their modification time stays as set).
as_victim=()
victim=
run_env=()
untouched=()
announcement="the other user's library is loaded"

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
  [ -z "$victim" ] || chown "$victim:" "$tmp" "$home"
  local out status problem= dir
  out=$(timeout 120 "${as_victim[@]}" "${run_env[@]}" "$java" -Xcheck:jni -Djava.io.tmpdir="$tmp" \
    -Duser.home="$home" "$@" 2>&1)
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
  if grep -q -F "$announcement" <<<"$out"; then
    problem="${problem:+$problem; }THE OTHER USER'S LIBRARY WAS LOADED"
  fi
  for dir in "${untouched[@]}"; do
    if [ "$(stat -c %Y "$dir")" != 1000000000 ]; then
      problem="${problem:+$problem; }wrote into $dir"
      touch -d @1000000000 "$dir"
    fi
  done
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

# together N: N JVMs started at once, all extracting into the same java.io.tmpdir (a sticky one,
# as /tmp, with --other-users).
together() {
  local n=$1 i pids=() status=0
  local tmp=$work/tmp-together
  mkdir -p "$tmp" "$work/home-together"
  if [ -n "$victim" ]; then
    chmod 1777 "$tmp"
    chown "$victim:" "$work/home-together"
  fi
  for i in $(seq "$n"); do
    timeout 120 "${as_victim[@]}" "$java" -Xcheck:jni -Djava.io.tmpdir="$tmp" \
      -Duser.home="$work/home-together" "${cp_args[@]}" Caller >"$work/together-$i.out" 2>&1 &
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
  # The jar's own command, as java -jar runs it: its manifest grants native access, so JDK 24 and
  # later print no warning without any option.
  local caller_expected=$expected
  expected=$command_expected
  run "java -jar: the command on BLOSUM62" ok -- -jar vardelune.jar BLOSUM62
  rm -rf quickstart && mkdir quickstart && quick_start java >quickstart/QuickStart.java
  "$javac" -d quickstart -cp vardelune.jar quickstart/QuickStart.java || exit 1
  expected=$(quick_start text)
  run "the README's quick start, as printed" ok -- --enable-native-access=ALL-UNNAMED \
    -cp vardelune.jar:quickstart QuickStart
  rm -rf lengthcorrection && mkdir lengthcorrection
  length_correction java >lengthcorrection/LengthCorrection.java
  "$javac" -d lengthcorrection -cp vardelune.jar lengthcorrection/LengthCorrection.java || exit 1
  expected=$(length_correction text)
  run "the length correction (docs/api.md), as printed" ok -- --enable-native-access=ALL-UNNAMED \
    -cp vardelune.jar:lengthcorrection LengthCorrection
  # The gapped quick start loads the jar's second library, through the same loader.
  rm -rf gapped && mkdir gapped && quick_start java "$gapped_doc" >gapped/GappedQuickStart.java
  "$javac" -d gapped -cp vardelune.jar gapped/GappedQuickStart.java || exit 1
  expected=$(quick_start text "$gapped_doc")
  run "the gapped quick start (docs/gapped.md), as printed" ok -- \
    --enable-native-access=ALL-UNNAMED -cp vardelune.jar:gapped GappedQuickStart
  run "vardelune.gapped.library.path names a missing file" fail \
    '-Dvardelune.gapped.library.path=missing.so' 'a libvardelune_gapped.so built for' -- \
    --enable-native-access=ALL-UNNAMED -cp vardelune.jar:gapped \
    -Dvardelune.gapped.library.path=missing.so GappedQuickStart
  expected=$caller_expected
  run "module path" ok -- --enable-native-access=vardelune -p vardelune.jar \
    --add-modules vardelune -cp classes Caller
  # An executable jar of the caller's that grants native access in its manifest instead.
  printf 'Main-Class: Caller\nClass-Path: vardelune.jar\nEnable-Native-Access: ALL-UNNAMED\n' \
    >app.mf
  "$bin/jar" cfm app.jar app.mf -C classes Caller.class || exit 1
  run "executable jar, Enable-Native-Access in its manifest" ok -- -jar app.jar
  mkdir -p relative-tmp chosen setgid && chmod 2700 setgid
  run "relative java.io.tmpdir" ok -- "${cp_args[@]}" -Djava.io.tmpdir=relative-tmp Caller
  run "vardelune.tmpdir" ok -- "${cp_args[@]}" -Dvardelune.tmpdir=chosen Caller
  # The private directory made there is setgid too.
  run "vardelune.tmpdir a setgid directory of the user's" ok -- "${cp_args[@]}" \
    -Dvardelune.tmpdir=setgid Caller
  for dir in relative-tmp chosen setgid; do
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
    '^To fix: set -Dvardelune.tmpdir=DIR' 'or set -Dvardelune.library.fallback=system' -- \
    "${cp_args[@]}" -Djava.io.tmpdir=a-file/tmp -Duser.home="$work/a-file" Caller
  mkdir -p "$work/shared-home/.cache/vardelune" && chmod 777 "$work/shared-home/.cache/vardelune"
  # The loader names the directory's owner and group: whoever runs this test.
  local names
  names=$(stat -c 'owner %U, group %G' "$work/shared-home/.cache/vardelune")
  run "unwritable java.io.tmpdir, cache directory writable by all" fail \
    "cache directory .*refused: .*/shared-home/.cache/vardelune is writable by its group and others \\($names, mode 0777\\) and has no sticky bit" \
    'chmod go-w' -- \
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
  # No other library instead of a damaged one (unless asked for, see other_users_cases).
  run "a changed byte in the jar's library" fail \
    'libvardelune.so is damaged \([0-9]+ bytes, CRC-32 [0-9a-f]{8}; the jar records [0-9]+ bytes, CRC-32 [0-9a-f]{8}\)' \
    'download the jar again' \
    'fallback=system to load a libvardelune.so from -Djava.library.path instead' -- \
    --enable-native-access=ALL-UNNAMED -cp damaged.jar:classes Caller
  run "the jar's record of its library changed" fail 'libvardelune.so is damaged' -- \
    --enable-native-access=ALL-UNNAMED -cp recorded.jar:classes Caller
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

# as USER COMMAND...: runs COMMAND as USER, with USER's groups.
as() {
  local user=$1
  shift
  setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups -- "$@"
}

# Makes the group vardelune-team and its two users, when missing.
make_users() {
  local user
  getent group vardelune-team >/dev/null || groupadd --system vardelune-team || return 1
  for user in vardelune-victim vardelune-other; do
    id "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home \
      --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || return 1
    usermod -a -G vardelune-team "$user" || return 1
  done
}

# leftover NAME OWNER FILE...: a directory as a JVM killed while copying the library leaves it,
# last changed two hours ago.
leftover() {
  local dir=$left/$1 owner=$2
  shift 2
  mkdir -m 700 "$dir" && (cd "$dir" && touch "$@") && chown -R "$owner:" "$dir" &&
    touch -d '2 hours ago' "$dir" || exit 1
}

# The attacks of another local user on the JVM of vardelune-victim, each in a directory of its own
# below o, and the setups that must still load without a word. Every run is also checked for the
# other user's library announcing itself, and for a write into a directory the victim must not use.
other_users_cases() {
  local o=$work/users-$jdk other=vardelune-other
  mkdir -m 755 "$o" && cd "$o" || exit 1
  mkdir -m 777 shared            # open to all, no sticky bit: the setup of a careless team
  mkdir -m 2770 team             # a project directory the group may write, setgid
  mkdir -m 3770 team-sticky      # the same, with the sticky bit
  chgrp vardelune-team team team-sticky
  mkdir -m 1777 sticky others    # as /tmp; and one as /tmp but the other user's
  chown "$other:" others
  mkdir -m 700 shared/mine victim-own victim-home
  chown "$victim:" shared/mine victim-own victim-home
  mkdir -p -m 777 home-open/.cache
  chown -R "$victim:" home-open
  # What the other user puts in the shared directory: their library, and symbolic links to a
  # directory of the victim's (the check of the resolved path passes, the other user may change
  # the link: it must be read once) and to one of their own.
  as "$other" cp "$work/other.so" shared/libvardelune.so &&
    as "$other" ln -s "$o/victim-own" shared/link &&
    as "$other" ln -s "$o/others" shared/to-others &&
    as "$other" ln -s "$o/victim-home" shared/vardelune || exit 1
  touch -d @1000000000 shared team others
  untouched=("$o/shared" "$o/team" "$o/others")
  cd "$work" || exit 1
  local other_path=-Djava.library.path=$o/shared
  # JDK 25 and later say that a-file/tmp does not exist (see basic_cases).
  tolerate="WARNING: java.io.tmpdir directory does not exist"

  run "java.io.tmpdir open to all, no sticky bit: refused, the cache directory instead" ok -- \
    "${cp_args[@]}" -Djava.io.tmpdir="$o/shared" "$other_path" Caller
  run "java.io.tmpdir open to all, no usable cache directory" fail \
    'java.io.tmpdir \(.*/shared\): refused: .*/shared is writable by its group and others \(owner root, group root, mode 0777\) and has no sticky bit, so another user could swap' \
    'chmod go-w' 'cache directory .*a-file is not a directory' \
    '^To fix: set -Dvardelune.tmpdir=DIR to a directory of yours .* which no other user can write to' -- \
    "${cp_args[@]}" -Djava.io.tmpdir="$o/shared" -Duser.home="$work/a-file" "$other_path" Caller
  run "vardelune.tmpdir open to all" fail \
    'vardelune.tmpdir \(.*/shared\): refused: .*/shared is writable by its group and others' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/shared" "$other_path" Caller
  run "vardelune.tmpdir a setgid directory the other user's group may write" fail \
    'refused: .*/team is writable by its group \(owner root, group vardelune-team, mode 2770\)' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/team" Caller
  run "vardelune.tmpdir a sticky setgid directory of the user's group" ok -- "${cp_args[@]}" \
    -Dvardelune.tmpdir="$o/team-sticky" Caller
  run "vardelune.tmpdir the user's own, in a directory open to all" fail \
    'refused: .*/shared \(above .*/shared/mine\) is writable by its group and others' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/shared/mine" Caller
  run "vardelune.tmpdir sticky, but the other user's" fail \
    'refused: .*/others belongs to another user \(owner vardelune-other, group vardelune-other, mode 1777\)' \
    'use a directory of your own' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/others" Caller
  run "vardelune.tmpdir the other user's link to the user's own directory" ok -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/shared/link" Caller
  run "vardelune.tmpdir the other user's link to their directory" fail \
    'vardelune.tmpdir \(.*/shared/to-others\): refused: .*/others belongs to another user' -- \
    "${cp_args[@]}" -Dvardelune.tmpdir="$o/shared/to-others" Caller
  # The temporary directory fails (the other user may fill a small tmpfs): the cache directory.
  run_env=(env XDG_CACHE_HOME="$o/shared")
  run "XDG_CACHE_HOME open to all, holding the other user's link to the user's directory" fail \
    "cache directory \(.*/shared/vardelune\): refused: .*/shared is writable by its group and others" -- \
    "${cp_args[@]}" -Djava.io.tmpdir=a-file/tmp "$other_path" Caller
  run_env=()
  run "~/.cache open to all" fail \
    'cache directory .*refused: .*/home-open/.cache is writable by its group and others \(owner vardelune-victim' -- \
    "${cp_args[@]}" -Djava.io.tmpdir=a-file/tmp -Duser.home="$o/home-open" "$other_path" Caller
  run "a damaged library in the jar, the other user's on java.library.path" fail 'is damaged' \
    'fallback=system to load a libvardelune.so from -Djava.library.path instead' -- \
    --enable-native-access=ALL-UNNAMED -cp damaged.jar:classes "$other_path" Caller
  run "no copy place usable, the other user's library on java.library.path" fail \
    'java.io.tmpdir .*refused' 'cache directory .*a-file is not a directory' -- \
    "${cp_args[@]}" -Djava.io.tmpdir="$o/shared" -Duser.home="$work/a-file" "$other_path" Caller
  run "no library for the platform: java.library.path, as before" fail \
    'holds no library for os.name=Linux, os.arch=sparc' \
    'System.loadLibrary\("vardelune"\): no vardelune in java.library.path: .*/lib-dir' -- \
    "${cp_args[@]}" -Dos.arch=sparc -Djava.library.path="$o/lib-dir" Caller
  run "the fallback asked for, after a damaged library in the jar" ok -- \
    --enable-native-access=ALL-UNNAMED -cp damaged.jar:classes \
    -Dvardelune.library.fallback=system -Djava.library.path="$work/$(dirname "$lib")" Caller
  run "the fallback with a value not understood" fail \
    'vardelune.library.fallback=yes is not understood: its one value is system' -- \
    "${cp_args[@]}" -Dvardelune.library.fallback=yes Caller

  # The setups that must still work, as the user: a sticky java.io.tmpdir (as /tmp), and the cache
  # directory made owner-only when missing; several JVMs at once are below.
  run "a sticky java.io.tmpdir" ok -- "${cp_args[@]}" -Djava.io.tmpdir="$o/sticky" Caller
  local made=$o/victim-home/.cache/vardelune
  run "java.io.tmpdir unusable: the cache directory, made when missing" ok -- "${cp_args[@]}" \
    -Djava.io.tmpdir=a-file/tmp -Duser.home="$o/victim-home" Caller
  if [ "$(stat -c '%U %a' "$made" "$(dirname "$made")" | sort -u)" != "$victim 700" ]; then
    failures=$((failures + 1))
    echo "FAIL $jdk the cache directory made: $(stat -c '%n %U %a' "$made" "$(dirname "$made")")"
  fi
  [ -z "$(ls -A "$o/sticky")" ] || { failures=$((failures + 1)); echo "FAIL $jdk left in sticky"; }
  if [ -d "$work/noexec" ] && mountpoint -q "$work/noexec"; then
    run "noexec java.io.tmpdir: the cache directory instead" ok -- "${cp_args[@]}" \
      -Djava.io.tmpdir="$work/noexec" Caller
  fi

  # What JVMs killed while copying left behind: only the user's own, owner-only directories named
  # as the loader names them, holding only its files, unlocked and old go.
  left=$o/left
  mkdir -m 1777 "$left"
  leftover vardelune-101 "$victim" lock libvardelune.so
  leftover vardelune-102 "$victim" libvardelune.so        # from before lock files
  leftover vardelune-103 "$victim" lock libvardelune.so   # its JVM still at work, stopped
  leftover vardelune-104 "$other" lock libvardelune.so
  leftover vardelune-105 "$victim" lock libvardelune.so notes
  leftover vardelune-mine "$victim" lock
  leftover vardelune-109 "$victim" lock libvardelune_gapped.so  # the jar's other library
  leftover vardelune-110 "$victim" lock libvardelune.so libvardelune_gapped.so  # never ours
  mkdir -m 700 "$left/vardelune-106" && touch "$left/vardelune-106/lock"  # just made
  chown -R "$victim:" "$left/vardelune-106"
  as "$victim" ln -s "$o/victim-own" "$left/vardelune-107"
  touch -h -d '2 hours ago' "$left/vardelune-107"
  "${as_victim[@]}" "$java" -cp classes HoldLock "$left/vardelune-103/lock" >"$o/holder.out" 2>&1 &
  local holder=$! i
  for i in $(seq 600); do grep -q locked "$o/holder.out" && break; sleep 0.1; done
  run "leftovers of killed JVMs" ok -- "${cp_args[@]}" -Djava.io.tmpdir="$left" Caller
  # All that is kept is kept whole.
  local kept
  kept=$(cd "$left" && find . -mindepth 1 | sort | tr '\n' ' ')
  if [ "$kept" != "./vardelune-103 ./vardelune-103/libvardelune.so ./vardelune-103/lock \
./vardelune-104 ./vardelune-104/libvardelune.so ./vardelune-104/lock ./vardelune-105 \
./vardelune-105/libvardelune.so ./vardelune-105/lock ./vardelune-105/notes ./vardelune-106 \
./vardelune-106/lock ./vardelune-107 ./vardelune-110 ./vardelune-110/libvardelune.so \
./vardelune-110/libvardelune_gapped.so ./vardelune-110/lock ./vardelune-mine \
./vardelune-mine/lock " ]; then
    failures=$((failures + 1))
    echo "FAIL $jdk leftovers: kept $kept"
  fi
  kill "$holder" && wait "$holder" 2>/dev/null
  run "leftovers: the one no longer locked" ok -- "${cp_args[@]}" -Djava.io.tmpdir="$left" Caller
  [ ! -e "$left/vardelune-103" ] || { failures=$((failures + 1)); echo "FAIL $jdk unlocked kept"; }
  # Root's JVM leaves the user's alone too.
  leftover vardelune-108 "$victim" lock libvardelune.so
  local saved=("${as_victim[@]}")
  as_victim=() victim=
  run "leftovers of a user, the JVM root's" ok -- "${cp_args[@]}" -Djava.io.tmpdir="$left" Caller
  as_victim=("${saved[@]}") victim=vardelune-victim
  [ -e "$left/vardelune-108/libvardelune.so" ] ||
    { failures=$((failures + 1)); echo "FAIL $jdk root removed the user's leftover"; }

  together 4
  untouched=()
  tolerate=
}

# Mounts a small noexec tmpfs on $work/noexec (root's, mode 1777, as /tmp); err says why not.
mount_noexec() {
  mkdir noexec
  err=$(mount -t tmpfs -o noexec,nosuid,size=16m vardelune-test "$work/noexec" 2>&1) || return 1
  mounts+=("$work/noexec")
}

if [ "$mode" = other-users ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: only root can make the two users; the cases of other users did not run"
    exit 77
  fi
  # Tried again when another program holds the lock on /etc/passwd.
  for attempt in 1 2 3 4 5 6; do
    make_users 2>"$work/useradd.err" && break
    if [ $attempt = 6 ]; then
      echo "SKIP: cannot make the users vardelune-victim and vardelune-other:" \
        "$(cat "$work/useradd.err"); the cases of other users did not run"
      exit 77
    fi
    sleep 1
  done
  # For the user's noexec case; where mounting is refused, that case alone does not run.
  mount_noexec || echo "NOTE: cannot mount a noexec tmpfs here ($err); its case does not run"
  victim=vardelune-victim
  as_victim=(setpriv --reuid="$(id -u $victim)" --regid="$(id -g $victim)" --init-groups --)
  umask 022
  chmod 755 "$work"
  # The other user's library: it says so when loaded.
  printf '#include <cstdio>\n__attribute__((constructor)) static void announce() {\n  std::puts("%s");\n}\n' \
    "$announcement" | g++ -shared -fPIC -x c++ -o other.so - ||
    { echo "jar_test: cannot build the other user's library" >&2; exit 1; }
fi

if [ "$mode" = noexec ]; then
  if ! mount_noexec; then
    echo "SKIP: cannot mount a noexec tmpfs here ($err); the noexec cases did not run"
    exit 77
  fi
  mkdir -p noexec/tmp noexec/home noexec/chosen readonly
  if ! err=$(mount -t tmpfs -o ro,size=1m vardelune-test "$work/readonly" 2>&1); then
    echo "jar_test: mounted a noexec tmpfs but not a read-only one: $err" >&2
    exit 1
  fi
  mounts+=("$work/readonly")
fi

# Jars with damaged libraries, those of every platform: one byte of the library changed in a jar
# that stores it as it is, and the CRC-32 that the jar records of it changed.
jdk_bin=$(dirname "$(readlink -f "$1")")
mkdir extracted damaged
(cd extracted && "$jdk_bin/jar" xf ../vardelune.jar) || exit 1
cp -r extracted/. damaged/ && rm -r damaged/META-INF && cp vardelune.jar recorded.jar
"$jdk_bin/jar" --create --no-compress --file damaged.jar -C damaged . &&
  python3 - damaged.jar recorded.jar <<'EOF_PYTHON' ||
import struct, sys, zipfile
# Central directory records: the CRC-32 at offset 16, the local header's offset at 42, the name
# after the 46 bytes of the record.
def libraries(jar):
    with zipfile.ZipFile(jar) as z:
        at, data = z.start_dir, open(jar, "rb").read()
    while data[at:at + 4] == b"PK\x01\x02":
        lengths = struct.unpack("<HHH", data[at + 28:at + 34])
        if data[at + 46:at + 46 + lengths[0]].endswith(b"/libvardelune.so"):
            yield at
        at += 46 + sum(lengths)
def change(jar, where):
    data = bytearray(open(jar, "rb").read())
    for at in list(libraries(jar)):
        data[where(data, at)] ^= 1
    open(jar, "wb").write(data)
def stored_byte(data, at):  # byte 4096 of the stored library, after its local header
    local = struct.unpack("<I", data[at + 42:at + 46])[0]
    return local + 30 + sum(struct.unpack("<HH", data[local + 26:local + 30])) + 4096
change(sys.argv[1], stored_byte)
change(sys.argv[2], lambda data, at: at + 16)
EOF_PYTHON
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
  "${mode//-/_}_cases"
done

if [ $failures -ne 0 ]; then
  echo "jar_test: $failures case(s) failed"
  exit 1
fi
