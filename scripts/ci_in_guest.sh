#!/usr/bin/env bash
# The whole CI (or chosen make targets) of one commit inside a QEMU guest whose CPU is another
# model than this machine's: by default a Zen 2 (EPYC-Rome: AVX2 and FMA, no AVX-512), so that a
# machine with AVX-512 can show what make test does on one without it (the AVX-512 kernel's cases
# under Bochs, the others natively) and that nothing else there depends on AVX-512. A tool for
# developers, not part of make test or CI.
#   scripts/ci_in_guest.sh [--cpu MODEL] [--smp N] [--memory SIZE] [--accel A] [--run 'STEP...']
#                          [--configure 'ARGS'] [--rev REV] [--work DIR] [--disk SIZE]
#                          [--timeout SECONDS] [--new-base]
#     --cpu MODEL      QEMU's CPU model (EPYC-Rome); under KVM where it will not run the model,
#                      e.g. 'host,-avx512f,-avx512dq,-avx512cd,-avx512bw,-avx512vl,...'
#     --smp N          vCPUs (4); the guest's make runs N jobs
#     --memory SIZE    the guest's memory (8G)
#     --accel A        kvm, tcg (QEMU's own translation, on every vCPU's thread), tcg1 (on one
#                      thread: slower, but the JVM's JIT runs right) or auto (kvm unless this
#                      machine's KVM is PVM, else tcg)
#     --run 'STEP...'  run in turn in the clone, as root: 'ci' is CI=true bash .ci/run; 'native' is
#                      make test's native half (its build with make -k, then ctest -L native and
#                      the summary of where each kernel ran), which needs no JVM to run right; any
#                      other word is make WORD WERROR=ON ('ci demo'); FUZZ_SECONDS, JOBS,
#                      VARDELUNE_EMULATE_AVX512 and VARDELUNE_EMULATION_TIMEOUT pass through
#     --configure 'ARGS'  cmake cache arguments for build/ before the steps, which make test
#                      keeps (e.g. -DVARDELUNE_AARCH64=OFF where the guest is too slow for it)
#     --rev REV        the commit to clone (HEAD); uncommitted changes are not in it
#     --work DIR       the base image, the kernel and each run's files (build/guest)
#     --name NAME      this run's folder in WORK (run): runs of other names can go at once
#     --disk SIZE      the size of the guest's system disk, sparse (48G)
#     --timeout S      stop the guest after S seconds (5400)
#     --new-base       make the base image again (else it is made once and kept)
# Needs root (debootstrap, and mounts of /proc, /sys and /dev in its chroot while the tools are
# installed), network access to Debian's mirror, /dev/kvm for kvm, and Debian's qemu-system-x86,
# qemu-utils, debootstrap and e2fsprogs (installed when missing). No loop device: the disks are
# made with mkfs.ext4 -d and read back with debugfs.
#
# The base, made once (about 4 min: debootstrap, then the packages of scripts/deps.sh build test
# format fuzz emulation installed in its chroot, then an ext4 image of 48G, sparse, about 5G
# used): Debian bookworm with its stock kernel. Each run boots a copy-on-write overlay of it with
# a second disk that holds a fresh clone of REV and the steps; the guest copies the clone to
# /root/vardelune, runs the steps with their output on its second serial port (WORK/run/job.log,
# as it runs), writes ctest's results back to that disk (WORK/run/results/ afterwards) and powers
# off; the exit status is the steps'. The guest has user-mode networking, as CI has the mirror
# (.ci/run runs apt-get update as root).
#
# Where this machine's KVM is PVM (a nested KVM that runs only guest kernels built for it; the
# 15-core AMD EPYC, family 25 model 17, of this project's machines is one), Debian's kernel does
# not boot under it and the guest runs under TCG, about 5 times slower than natively: on 6 vCPUs
# make test's build took 15 min (25 min with the aarch64 build), the native tests 35 min, and
# the emulated tests' first build of their kernel 1766 s, more than their test's 1800 s allow. Under tcg the JVM now and then dies of SIGSEGV or SIGILL at
# the entry of a method its JIT has just compiled (QEMU 7.2's multi-threaded translation; with
# one thread, tcg1, it does not), so a JVM test that fails there shows nothing about the project:
# run the JVM's part again with --accel tcg1 or on a real CPU.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cpu=EPYC-Rome smp=4 memory=8G steps='ci demo' rev=HEAD work=$root/build/guest disk=48G
timeout=5400 new_base=0 accel=auto configure= name=run
while [ $# -gt 0 ]; do
  case $1 in
    --cpu) cpu=$2; shift 2 ;;
    --smp) smp=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --run) steps=$2; shift 2 ;;
    --rev) rev=$2; shift 2 ;;
    --configure) configure=$2; shift 2 ;;
    --name) name=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --disk) disk=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --new-base) new_base=1; shift ;;
    --accel) accel=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d;s/^# \{0,1\}//'; exit 0 ;;
    *) echo "ci_in_guest.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "ci_in_guest.sh: needs root (debootstrap)" >&2; exit 2; }
# A host whose KVM is PVM (a nested KVM without hardware virtualisation) runs only guest kernels
# built for it, not Debian's: there the guest is emulated by QEMU's TCG, which runs AVX2 and FMA.
if [ "$accel" = auto ]; then
  if [ -w /dev/kvm ] && [ ! -d /sys/module/kvm_pvm ]; then accel=kvm; else accel=tcg; fi
fi
case $accel in
  kvm) accel_args=(-accel kvm) ;;
  tcg) accel_args=(-accel tcg,thread=multi,tb-size=1024) ;;
  tcg1) accel_args=(-accel tcg,thread=single,tb-size=1024) ;;
  *) echo "ci_in_guest.sh: --accel is auto, kvm, tcg or tcg1" >&2; exit 2 ;;
esac
sha=$(git -C "$root" rev-parse --verify "$rev^{commit}")

need=()
for tool in qemu-system-x86_64:qemu-system-x86 qemu-img:qemu-utils debootstrap:debootstrap \
  mkfs.ext4:e2fsprogs debugfs:e2fsprogs; do
  command -v "${tool%%:*}" >/dev/null || need+=("${tool#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  { flock /tmp/apt.lock apt-get update -qq &&
    flock /tmp/apt.lock env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -qq --no-install-recommends "${need[@]}"; } >/tmp/ci_in_guest-apt.log 2>&1 ||
    { tail -n 20 /tmp/ci_in_guest-apt.log; exit 1; }
fi
mkdir -p "$work"
work=$(cd "$work" && pwd)
base=$work/base.raw

# The guest's side: mounts the job disk, runs its script with the output on the second serial
# port and in the job's log, and powers off whatever the script did.
write_guest_files() { # write_guest_files ROOTFS
  local r=$1
  mkdir -p "$r/job" "$r/etc/systemd/network"
  cat >"$r/usr/local/sbin/vardelune-job" <<'EOF'
#!/bin/bash
# Runs /job/run.sh from the second disk once the system is up, then powers off.
mount /dev/vdb /job || { echo "vardelune-job: no job disk" >/dev/ttyS1; systemctl poweroff; exit 1; }
stty -F /dev/ttyS1 raw -echo 2>/dev/null || true
set -o pipefail
bash /job/run.sh 2>&1 | tee /job/log >/dev/ttyS1
status=$?
echo "$status" >/job/status
echo "vardelune-guest-job-exit $status" >/dev/ttyS1
sync
umount /job
systemctl poweroff
EOF
  chmod 755 "$r/usr/local/sbin/vardelune-job"
  cat >"$r/etc/systemd/system/vardelune-job.service" <<'EOF'
[Unit]
Description=The job on the second disk
After=network.target systemd-networkd.service
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/vardelune-job
StandardOutput=journal+console
TimeoutStartSec=infinity
[Install]
WantedBy=multi-user.target
EOF
  # QEMU's user-mode network: the guest at 10.0.2.15, the gateway and DNS forwarder at .2 and .3.
  cat >"$r/etc/systemd/network/10-qemu.network" <<'EOF'
[Match]
Name=en* eth*
[Network]
Address=10.0.2.15/24
Gateway=10.0.2.2
EOF
  echo 'nameserver 10.0.2.3' >"$r/etc/resolv.conf"
  echo '/dev/vda / ext4 defaults,errors=remount-ro 0 1' >"$r/etc/fstab"
  echo vardelune-guest >"$r/etc/hostname"
  systemctl --root="$r" enable systemd-networkd.service vardelune-job.service >/dev/null 2>&1
}

# boot_job IMAGE JOBDIR NAME: boots IMAGE with JOBDIR as its job disk and waits for it to power
# off; the job disk is read back into JOBDIR/out. Returns the job's exit status.
boot_job() {
  local image=$1 jobdir=$2 name=$3 jobimg=$2/job.img
  rm -f "$jobimg" && truncate -s 4G "$jobimg"
  mkfs.ext4 -q -F -L job -d "$jobdir/in" "$jobimg"
  : >"$jobdir/job.log"
  echo "booting the guest ($name: $accel, -cpu $cpu -smp $smp -m $memory; its output in $jobdir/job.log)"
  local start=$SECONDS
  timeout --kill-after=30 "$timeout" qemu-system-x86_64 "${accel_args[@]}" -machine q35 \
    -cpu "$cpu" -smp "$smp" -m "$memory" -nographic -no-reboot \
    -kernel "$work/vmlinuz" -initrd "$work/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 systemd.show_status=0" \
    -drive "file=$image,if=virtio,format=${image##*.},cache=unsafe" \
    -drive "file=$jobimg,if=virtio,format=raw" \
    -netdev user,id=net0 -device virtio-net-pci,netdev=net0 \
    -serial "file:$jobdir/console.log" -serial "file:$jobdir/job.log" \
    -monitor none </dev/null >"$jobdir/qemu.log" 2>&1 || true
  echo "the guest stopped after $((SECONDS - start)) s"
  rm -rf "$jobdir/out" && mkdir -p "$jobdir/out"
  debugfs -R "rdump / $jobdir/out" "$jobimg" >/dev/null 2>&1 || true
  local status
  status=$(cat "$jobdir/out/status" 2>/dev/null || echo none)
  [ "$status" = 0 ] || {
    echo "the guest's job ended with status '$status'; the end of its output:"
    tail -n 40 "$jobdir/job.log" | tr -d '\r'
    [ "$status" != none ] || tail -n 20 "$jobdir/console.log" | tr -d '\r'
    return 1
  }
}

# The base image, made once: debootstrap, the project's tools installed in it through
# scripts/deps.sh of this commit at this machine's speed (later runs install what a newer deps.sh
# adds, as CI does), then an ext4 image of it. The chroot needs /proc, /sys and /dev for the
# packages' scripts (the JDK's among them): mounts of its own, undone on every exit.
rootfs=$work/rootfs
unmount_chroot() {
  local m
  for m in dev/pts dev sys proc; do
    if mountpoint -q "$rootfs/$m" 2>/dev/null; then umount -l "$rootfs/$m"; fi
  done
  return 0
}
if [ "$new_base" = 1 ] || [ ! -f "$work/base.ready" ]; then
  rm -f "$base" "$work/base.ready"
  if [ "$new_base" = 1 ] || [ ! -f "$rootfs/.debootstrap-done" ]; then
    unmount_chroot
    rm -rf "$rootfs"
    echo "debootstrap of Debian bookworm into $rootfs (once)"
    start=$SECONDS
    debootstrap --include=linux-image-amd64,systemd-sysv,udev,git,ca-certificates,sudo,procps \
      bookworm "$rootfs" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
      { tail -n 30 "$work/debootstrap.log"; exit 1; }
    touch "$rootfs/.debootstrap-done"
    echo "debootstrap took $((SECONDS - start)) s"
  fi
  printf 'deb http://deb.debian.org/debian %s main\n' bookworm bookworm-updates \
    >"$rootfs/etc/apt/sources.list"
  echo 'deb http://deb.debian.org/debian-security bookworm-security main' \
    >>"$rootfs/etc/apt/sources.list"
  rm -f "$rootfs/etc/resolv.conf" && cp /etc/resolv.conf "$rootfs/etc/resolv.conf"
  mkdir -p "$rootfs/tmp/deps"
  cp "$root/scripts/deps.sh" "$rootfs/tmp/deps/"
  echo "installing the tools in the guest's system (once; its log in $work/deps.log)"
  start=$SECONDS
  trap unmount_chroot EXIT
  mount -t proc proc "$rootfs/proc"
  mount -t sysfs sysfs "$rootfs/sys"
  mount --bind /dev "$rootfs/dev"
  mount -t devpts devpts "$rootfs/dev/pts"
  # Everything CI and the demo need, and the emulation's tools, which a CPU without AVX-512 uses.
  chroot "$rootfs" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    bash -c 'apt-get update -qq && bash /tmp/deps/deps.sh build test format fuzz emulation &&
      apt-get clean' >"$work/deps.log" 2>&1 || { tail -n 30 "$work/deps.log"; exit 1; }
  unmount_chroot
  trap - EXIT
  rm -rf "$rootfs/tmp/deps"
  echo "the tools took $((SECONDS - start)) s"
  write_guest_files "$rootfs"
  cp "$(ls -v "$rootfs"/boot/vmlinuz-* | tail -n 1)" "$work/vmlinuz"
  cp "$(ls -v "$rootfs"/boot/initrd.img-* | tail -n 1)" "$work/initrd.img"
  rm -f "$base" && truncate -s "$disk" "$base"
  mkfs.ext4 -q -F -L root -d "$rootfs" "$base"
  touch "$work/base.ready"
  rm -rf "$rootfs"
fi

# The run: a fresh clone of the commit on the job disk, booted on an overlay of the base.
run=$work/$name
rm -rf "$run" && mkdir -p "$run/in"
git clone -q --no-hardlinks --no-checkout "$(git -C "$root" rev-parse --path-format=absolute --git-common-dir)" \
  "$run/in/vardelune"
git -C "$run/in/vardelune" checkout -q --detach "$sha"
{
  echo 'set -uo pipefail'
  echo "steps='$steps' configure='$configure'"
  for var in FUZZ_SECONDS JOBS VARDELUNE_EMULATE_AVX512 VARDELUNE_EMULATION_TIMEOUT; do
    [ -z "${!var:-}" ] || echo "export $var='${!var}'"
  done
  cat <<'EOF'
echo "guest: $(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2-) ($(nproc) vCPUs," \
  "$(free -g | awk '/^Mem/ { print $2 }') GiB), $(uname -r)"
echo "guest: lines of /proc/cpuinfo naming avx512: $(grep -c avx512 /proc/cpuinfo)"
echo "guest: flags $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2-)"
for _ in $(seq 60); do getent hosts deb.debian.org >/dev/null && break; sleep 1; done
rm -rf /root/vardelune && cp -a /job/vardelune /root/vardelune && cd /root/vardelune
echo "guest: commit $(git rev-parse HEAD)"
mkdir -p /job/results
status=0
if [ -n "$configure" ]; then
  echo "guest: ===== cmake -S . -B build $configure ====="
  # shellcheck disable=SC2086
  cmake -S . -B build $configure >/dev/null || status=1
fi
for step in $steps; do
  echo "guest: ===== $step ($(date -u +%H:%M:%S) UTC) ====="
  start=$SECONDS
  if [ "$step" = ci ]; then
    CI=true bash .ci/run </dev/null; s=$?
  elif [ "$step" = native ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVARDELUNE_TESTS=ON -DVARDELUNE_WERROR=ON \
      -DVARDELUNE_EMULATE_AVX512="${VARDELUNE_EMULATE_AVX512:-AUTO}" >/dev/null &&
      { cmake --build build -j "${JOBS:-$(nproc)}" -- -k || echo "guest: the build failed; on with what was built"; } &&
      ctest --test-dir build -L native --output-on-failure -j "${JOBS:-$(nproc)}" \
        --output-junit "$PWD/build/ctest-results.xml"; s=$?
    scripts/test_summary.py stats/kernel_table.h "x86-64=$PWD/build/ctest-results.xml" || s=1
  else
    make "$step" WERROR=ON </dev/null; s=$?
  fi
  echo "guest: ===== $step: exit status $s, $((SECONDS - start)) s ====="
  [ "$s" = 0 ] || status=1
done
for f in build/ctest-results.xml build/aarch64/ctest-results.xml build/emulated/report.txt \
  build/emulated/run/serial.txt build/Testing/Temporary/LastTest.log; do
  [ -f "$f" ] && mkdir -p "/job/results/$(dirname "$f")" && cp "$f" "/job/results/$f"
done
cp hs_err_pid*.log /job/results/ 2>/dev/null
exit $status
EOF
} >"$run/in/run.sh"
qemu-img create -q -f qcow2 -b "$base" -F raw "$run/overlay.qcow2"
start=$SECONDS
status=0
boot_job "$run/overlay.qcow2" "$run" "$steps of ${sha:0:7}" || status=1
rm -f "$run/overlay.qcow2"
rm -rf "$run/results" && mv "$run/out/results" "$run/results" 2>/dev/null || true
echo "the guest's run took $((SECONDS - start)) s; its log: $run/job.log, results: $run/results/"
# What the guest was, each step's status and time, and make test's summary of the kernels.
tr -d '\r' <"$run/job.log" | awk '
  /^guest: / && !/^guest: flags/ { print; next }
  /^Where each kernel of the table ran/ { summary = 1 }
  summary && (/^  / || /^Where each/ || /^NOT RUN/ || /^Every kernel/) { print; next }
  { summary = 0 }'
exit $status
