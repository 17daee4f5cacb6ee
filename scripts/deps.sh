#!/usr/bin/env bash
# Installs what a make target needs and is missing, from Debian's packages: with apt-get when run
# as root, otherwise it prints the exact command to run and fails.
#   scripts/deps.sh build|test|bench|format|fuzz ...
set -euo pipefail

need=()
want() { # want PACKAGE TEST...: PACKAGE is needed unless the test succeeds
  local pkg=$1; shift
  "$@" >/dev/null 2>&1 || need+=("$pkg")
}
has() { command -v "$1"; }
file() { compgen -G "$1"; }

for group in "$@"; do
  case $group in
    build)
      want g++ has g++
      want cmake has cmake
      want make has make
      want default-jdk-headless has javac
      ;;
    test)
      want libgtest-dev file '/usr/include/gtest/gtest.h'
      want junit5 file '/usr/share/java/junit-platform-console-standalone.jar'
      want qemu-user has qemu-x86_64
      want binutils has readelf
      ;;
    bench)
      want libbenchmark-dev file '/usr/include/benchmark/benchmark.h'
      want gnuplot-nox has gnuplot
      want python3 has python3
      ;;
    format)
      want clang-format-14 has clang-format-14
      ;;
    fuzz)
      want clang has clang++
      want libclang-rt-dev file '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a'
      ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

[ ${#need[@]} -eq 0 ] && exit 0
mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
else
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
