#!/usr/bin/env bash
# The AVX-512 tests on a machine that need not have AVX-512: a static test binary booted as init
# of a small Linux inside Bochs, a full-system emulator of a Skylake-X, with its result read back
# from the emulated serial port.
#   avx512_under_bochs.sh WORK TEST_BINARY CASES LEFT_OUT FMA_CASES FMA_KERNEL_CASES [FILE...]
# WORK holds the kernel (built once, from Debian's linux-source-6.1, and kept) and each run's
# disk image, serial log and report. CASES, LEFT_OUT and FMA_CASES are gtest filters without
# their '-': the cases to run, those to leave out of them, and those that judge an FMA-based
# product against the hardware multiply, which run only where the guest finds the emulator's FMA
# exact and are reported unverified where it does not. FMA_KERNEL_CASES, a filter among CASES,
# are those whose kernel forms its exact products with an FMA: they always run, and
# where the emulator's FMA is not exact a failure there is reported unverified, since it can be
# the emulator's (a pass still shows that the right bits came out). Each FILE is put into the
# guest at its own absolute path (the tests read their tables there). Exits 0 when every case
# passed or is unverified, 1 when one failed or did not report, 77 (skipped) when the emulator
# cannot be had.
set -euo pipefail

work=$1 binary=$2 cases=$3 left_out=$4 fma_cases=$5 fma_kernel_cases=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)

skip() { echo "skipped: $*"; exit 77; }

if ! "$root/scripts/deps.sh" emulation >"$work/deps.log" 2>&1; then
  cat "$work/deps.log"
  skip "the emulator and its guest's parts could not be installed (scripts/deps.sh emulation)"
fi

# The kernel: tinyconfig with what this guest needs (ELF, an initramfs, a serial console, futexes
# for the C library, and ioperm for the port that ends the simulation). 71 s on 15 cores, once.
kernel=$work/bzImage
cpio_tool=$work/gen_init_cpio
if [ ! -f "$kernel" ] || [ ! -x "$cpio_tool" ]; then
  src=$work/linux
  rm -rf "$src" && mkdir -p "$src"
  echo "building the guest's kernel from /usr/src/linux-source-6.1.tar.xz (once, in $work)"
  start=$SECONDS
  tar -xJf /usr/src/linux-source-6.1.tar.xz -C "$src" --strip-components=1
  (
    cd "$src"
    make -s tinyconfig
    scripts/config -e 64BIT -e BINFMT_ELF -e BLK_DEV_INITRD -e PRINTK -e TTY -e SERIAL_8250 \
      -e SERIAL_8250_CONSOLE -e EXPERT -e FUTEX -e X86_IOPL_IOPERM
    make -s olddefconfig
    make -s -j "${VARDELUNE_EMULATION_JOBS:-$(nproc)}" bzImage
  ) >"$work/kernel-build.log" 2>&1 || { tail -n 40 "$work/kernel-build.log"; exit 1; }
  gcc -O2 -o "$cpio_tool.tmp" "$src/usr/gen_init_cpio.c"
  cp "$src/arch/x86/boot/bzImage" "$kernel.tmp"
  mv "$cpio_tool.tmp" "$cpio_tool" && mv "$kernel.tmp" "$kernel"
  rm -rf "$src"
  echo "kernel built in $((SECONDS - start)) s"
fi

# The initramfs: the test binary as /init, a console device, the case lists and the data files.
run=$work/run
rm -rf "$run" && mkdir -p "$run"
printf '%s\n%s\n%s\n' "$cases" "$left_out" "$fma_cases" >"$run/cases"
{
  echo "dir /dev 755 0 0"
  echo "nod /dev/console 600 0 0 c 5 1"
  echo "file /init $binary 755 0 0"
  echo "file /cases $run/cases 644 0 0"
  for f in "$@"; do
    d=$(dirname "$f") path=
    IFS=/ read -ra parts <<<"${d#/}"
    for p in "${parts[@]}"; do path=$path/$p; echo "dir $path 755 0 0"; done
    echo "file $f $f 644 0 0"
  done
} >"$run/initramfs.list"
"$cpio_tool" "$run/initramfs.list" >"$run/initrd.cpio"

# A FAT disk (64 cylinders of 16 heads and 63 sectors) booted by syslinux, made with mtools and
# syslinux's own installer: no loop device, no root. The kernel sees a Skylake-X without the
# XSAVE features Bochs lays out differently from Linux (clearcpuid 321 and 323), which otherwise
# makes it turn XSAVE off, and with it AVX-512.
image=$run/disk.img
truncate -s $((64 * 16 * 63 * 512)) "$image"
mformat -i "$image" -t 64 -h 16 -s 63 ::
syslinux --install "$image"
cat >"$run/syslinux.cfg" <<'EOF'
DEFAULT guest
PROMPT 0
TIMEOUT 0
LABEL guest
  KERNEL bzImage
  INITRD initrd
  APPEND console=ttyS0 quiet clearcpuid=321,323 panic=-1
EOF
mcopy -i "$image" "$kernel" ::bzImage
mcopy -i "$image" "$run/initrd.cpio" ::initrd
mcopy -i "$image" "$run/syslinux.cfg" ::syslinux.cfg

cat >"$run/bochsrc" <<EOF
megs: 512
cpu: model=corei7_skylake_x, count=1, ips=200000000
romimage: file=/usr/share/bochs/BIOS-bochs-latest
vgaromimage: file=/usr/share/vgabios/vgabios.bin
display_library: term
ata0-master: type=disk, path=$image, mode=flat, cylinders=64, heads=16, spt=63
boot: disk
com1: enabled=1, mode=file, dev=$run/serial.log
clock: sync=none
log: $run/bochs.log
panic: action=fatal
EOF
# Bochs stops in its debugger before the first instruction and again at the end.
printf 'c\nquit\n' >"$run/bochs.rc"

serial=$run/serial.log
: >"$serial"
limit=${VARDELUNE_EMULATION_TIMEOUT:-1500}
start=$SECONDS
echo "booting the guest under Bochs (corei7_skylake_x)"
TERM=xterm bochs -q -f "$run/bochsrc" -rc "$run/bochs.rc" </dev/null >"$run/screen.log" 2>&1 &
bochs_pid=$!
trap 'kill -KILL "$bochs_pid" 2>/dev/null || true' EXIT
while kill -0 "$bochs_pid" 2>/dev/null; do
  grep -q '^vardelune-guest-exit' "$serial" && break
  if [ $((SECONDS - start)) -ge "$limit" ]; then
    echo "the guest gave no exit status within $limit s"
    break
  fi
  sleep 1
done
# The guest has drained its serial port before it prints its status; Bochs, which does not stop
# on SIGTERM inside its debugger, is then killed.
stop_bochs() {
  kill "$bochs_pid" 2>/dev/null || return 0
  for _ in 1 2 3; do sleep 1; kill -0 "$bochs_pid" 2>/dev/null || return 0; done
  kill -KILL "$bochs_pid" 2>/dev/null || true
}
stop_bochs
wait "$bochs_pid" 2>/dev/null || true
trap - EXIT
elapsed=$((SECONDS - start))

tr -d '\r' <"$serial" >"$run/serial.txt"
echo "----- the guest's serial console -----"
cat "$run/serial.txt"
echo "----- end of the guest's serial console ($elapsed s in the emulator) -----"

# Every case the filters select, as the binary lists them, with what became of it.
list_cases() { # list_cases FILTER: the names the test binary's gtest filter selects
  "$binary" --gtest_list_tests "--gtest_filter=$1" 2>/dev/null |
    awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }'
}
fma=$(sed -n 's/^vardelune-fma \([a-z]*\).*/\1/p' "$run/serial.txt")
report=$work/report.txt
: >"$report"
status=0
# Each case's last result line, cut to its name (a failed parameterised case's goes on with
# ", where GetParam() = ...").
sed -nE 's/^\[ *(OK|FAILED|SKIPPED) *\] ([^ ,]+).*/\1 \2/p' "$run/serial.txt" >"$run/results.txt"
while read -r name; do
  [ -n "$name" ] || continue
  verdict=
  case $(awk -v n="$name" '$2 == n { r = $1 } END { print r }' "$run/results.txt") in
    OK) verdict=passed ;;
    FAILED) verdict=FAILED ;;
    # Every case here runs in a guest with AVX-512F and FMA: one that skips did not run.
    SKIPPED) verdict="FAILED: skipped in the guest" ;;
  esac
  if [ "$verdict" = FAILED ] && [ "$fma" = faulty ] &&
     list_cases "$fma_kernel_cases" | grep -qxF "$name"; then
    verdict="UNVERIFIED: failed under an emulator whose FMA does not give a product's exact error, and this kernel's exact products are rounded by one: judge it on hardware"
  fi
  if [ -z "$verdict" ] && [ "$fma" = faulty ] &&
     list_cases "$fma_cases" | grep -qxF "$name"; then
    verdict="UNVERIFIED: the emulator's FMA does not give a product's exact error, so an FMA-based product cannot be judged here"
  fi
  if [ -z "$verdict" ]; then
    verdict="FAILED: no result (the guest stopped before it)"
  fi
  case $verdict in FAILED*) status=1 ;; esac
  echo "$name: $verdict" >>"$report"
done < <(list_cases "$cases:$fma_cases-$left_out")
[ -n "$fma" ] || { echo "the guest did not report its FMA check"; status=1; }
guest_exit=$(sed -n 's/^vardelune-guest-exit \([0-9]*\)$/\1/p' "$run/serial.txt")
# gtest's 1 is accepted only where every case it failed is reported unverified above.
if [ "$guest_exit" != 0 ] &&
   ! { [ "$guest_exit" = 1 ] && grep -q ': UNVERIFIED: failed' "$report" &&
       ! grep -q ': FAILED' "$report"; }; then
  echo "the guest's tests exited with '${guest_exit:-nothing}'"
  status=1
fi

echo "AVX-512 cases under full-system emulation (Bochs, corei7_skylake_x), FMA $fma:"
sed 's/^/  /' "$report"
exit $status
