#!/usr/bin/env bash
# make bench: the series benchmarks with their speed-up table and plot, then the JVM-level one.
#   scripts/bench.sh BUILD_DIR
set -euo pipefail
build=$1
root=$(cd "$(dirname "$0")/.." && pwd)
out=$build/bench
machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), $(nproc) cores"

"$out/series_bench" --benchmark_min_time=0.3 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_out="$out/series.json" \
  --benchmark_out_format=json
echo
echo "Speed-up over the plain series ($machine; medians of 3):"
python3 "$root/bench/report.py" "$out/series.json" "$out/speedup.dat" | tee "$out/speedup.md"
gnuplot -e "data='$out/speedup.dat'; out='$out/speedup.png'; machine='$machine'" \
  "$root/bench/speedup.gp"
echo "Plot: $out/speedup.png"
echo
echo "The whole call from Java (JNI included) against the same steps in plain Java:"
java -Djava.library.path="$build" -Dvardelune.demo.data="$root/examples/data" \
  -cp "$build/vardelune_java.jar:$build/examples/vardelune_demo.jar:$out/vardelune_jvm_bench.jar" \
  vardelune.examples.CallBench
