#!/usr/bin/env bash
# Installs what a make target needs and is missing, from Debian's packages: with apt-get when run
# as root, otherwise it prints the exact command to run and fails.
#   scripts/deps.sh build|test|bench|format|fuzz|emulation ...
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
      want g++-aarch64-linux-gnu has aarch64-linux-gnu-g++  # the linux-aarch64 library
      ;;
    test)
      want libgtest-dev file '/usr/include/gtest/gtest.h'
      want junit5 file '/usr/share/java/junit-platform-console-standalone.jar'
      want qemu-user has qemu-x86_64
      want qemu-user has qemu-aarch64
      # linux-aarch64 under qemu-aarch64: its GoogleTest and a JRE, arm64 packages of multiarch
      want libgtest-dev:arm64 file '/usr/lib/aarch64-linux-gnu/libgtest.a'
      want openjdk-17-jre-headless:arm64 file '/usr/lib/jvm/java-17-openjdk-arm64/bin/java'
      want binutils has readelf
      # The summary of where each kernel ran, and the check of the bundled tables
      # (scripts/pinned_values.py --tables, which needs no module beyond Python's own).
      want python3 file /usr/bin/python3
      # The 60-digit references of the checked statistics (scripts/exact_statistics.py).
      want python3-mpmath /usr/bin/python3 -c 'import mpmath'
      # The consumer tests: Maven with the plugins their projects pin, from Debian's repository.
      want maven has mvn
      plugins=/usr/share/maven-repo/org/apache/maven/plugins
      want libmaven-resources-plugin-java file "$plugins/maven-resources-plugin/*/*.jar"
      want libmaven-compiler-plugin-java file "$plugins/maven-compiler-plugin/*/*.jar"
      want libmaven-dependency-plugin-java file "$plugins/maven-dependency-plugin/*/*.jar"
      mojo=/usr/share/maven-repo/org/codehaus/mojo
      want libexec-maven-plugin-java file "$mojo/exec-maven-plugin/*/*.jar"
      want gradle has gradle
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
    emulation)
      # The AVX-512 tests' full-system emulator and the parts of its guest
      # (tests/emulated/avx512_under_bochs.sh).
      want bochs has bochs
      want bochsbios file '/usr/share/bochs/BIOS-bochs-latest'
      want vgabios file '/usr/share/vgabios/vgabios.bin'
      want bochs-term file '/usr/lib/x86_64-linux-gnu/bochs/plugins/libbx_term_gui.so'
      want linux-source-6.1 file '/usr/src/linux-source-6.1.tar.xz'
      want syslinux has syslinux
      want syslinux-common file '/usr/lib/syslinux/modules/bios/ldlinux.c32'
      want mtools has mformat
      want flex has flex
      want bison has bison
      want bc has bc
      want xz-utils has xz
      want libelf-dev file '/usr/include/libelf.h'
      ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

[ ${#need[@]} -eq 0 ] && exit 0
mapfile -t need < <(printf '%s\n' "${need[@]}" | sort -u)
# arm64 packages install beside the amd64 ones once dpkg knows the architecture.
foreign=
if printf '%s\n' "${need[@]}" | grep -q ':arm64$' &&
   ! dpkg --print-foreign-architectures | grep -q -x arm64; then
  foreign=arm64
fi
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Other installs may run at the same time: apt and dpkg take turns on one lock.
  [ -z "$foreign" ] || flock /tmp/apt.lock dpkg --add-architecture "$foreign"
  flock /tmp/apt.lock apt-get update -qq
  flock /tmp/apt.lock apt-get install -y -qq --no-install-recommends "${need[@]}"
else
  echo "Missing packages. Install them with:" >&2
  [ -z "$foreign" ] ||
    echo "  sudo dpkg --add-architecture $foreign && sudo apt-get update" >&2
  echo "  sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi
