#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for SECONDS, all targets at once, each on a scratch
# copy of its committed corpus (fuzz/corpus/TARGET), so the repository is never written to. Prints
# the inputs each target ran and fails on any finding; a finding's input is kept in
# BUILD/fuzz-findings/TARGET/.
#   scripts/fuzz.sh BUILD SECONDS
set -euo pipefail

build=${1:?usage: scripts/fuzz.sh BUILD SECONDS}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vardelune-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

targets=()
for dir in "$root"/fuzz/corpus/*/; do
  t=$(basename "$dir")
  if [ ! -x "$build/fuzz/$t" ]; then
    echo "fuzz.sh: $build/fuzz/$t is missing: build with -DVARDELUNE_FUZZ=ON" >&2
    exit 2
  fi
  targets+=("$t")
done

# Each target gets an equal share of the cores as libFuzzer fork-mode workers (one on a small
# machine, at most six), so a run covers as many inputs as the machine allows.
workers=$(( ($(nproc) - 1) / ${#targets[@]} ))
[ "$workers" -lt 1 ] && workers=1
[ "$workers" -gt 6 ] && workers=6
fork=()
[ "$workers" -gt 1 ] && fork=(-fork="$workers")

for t in "${targets[@]}"; do
  mkdir -p "$work/$t/corpus" "$work/$t/findings"
  cp "$root/fuzz/corpus/$t/"* "$work/$t/corpus/"
  # -timeout: an input that runs for 10 s counts as a hang, which is a finding (every accepted
  # call must return). Slow inputs are scheduled less, so the time goes to many fast ones.
  (cd "$work/$t" && exec "$build/fuzz/$t" corpus "${fork[@]}" \
     -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -max_len=4096 \
     -entropic_scale_per_exec_time=1 -artifact_prefix="$work/$t/findings/" \
     >"$work/$t/log" 2>&1) &
  eval "pid_$t=$!"
done

status=0
for t in "${targets[@]}"; do
  pid_var="pid_$t"
  rc=0
  wait "${!pid_var}" || rc=$?
  # A single process prints its total at the end; fork mode prints running totals as "#N:".
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t/log" | tail -n 1)
  [ -z "$runs" ] && runs=$(sed -n 's/^#\([0-9][0-9]*\): .*/\1/p' "$work/$t/log" | tail -n 1)
  if [ "$rc" -ne 0 ] || [ -z "$runs" ] || compgen -G "$work/$t/findings/*" >/dev/null; then
    echo "$t: FAILED (exit $rc)"
    grep -v -e '^#' -e '^INFO:' "$work/$t/log" | tail -n 40
    mkdir -p "$build/fuzz-findings/$t"
    cp "$work/$t/findings/"* "$build/fuzz-findings/$t/" 2>/dev/null || true
    status=1
    continue
  fi
  per_minute=$(( runs * 60 / seconds ))
  echo "$t: $runs inputs in ${seconds} s on $workers worker(s) (about $per_minute a minute), no finding"
  grep "^$t: " "$work/$t/log" || true
done
exit $status
