#!/usr/bin/env bash
# Builds and tests the program on Debian 13 in a chroot, from a clean copy of
# this checkout: the whole CTest suite (Qt tests, Xvfb end-to-end, crash
# safety, install), or with "bench" the benchmarks.
#
#   scripts/test-debian13.sh test    # make test in the root
#   scripts/test-debian13.sh bench   # make bench in the root (BENCHMARKS=... passes on)
#   scripts/test-debian13.sh shell [command...]  # a shell (or the command) in the root, as the tests see it
#
# The root is made with debootstrap under $REELDECK_DEBIAN13_ROOT (default
# /var/cache/reeldeck/debian13), outside the source tree, and reused until it
# is a week old. It gets the packages of both sections of
# scripts/debian-packages.txt through scripts/install-deps.sh, as this
# machine does for make test. Needs root (debootstrap, chroot, mounts).
# JOBS sets the parallel build and test jobs (default: the cores this
# process may use).
set -euo pipefail

usage() {
  sed -n '2,16s/^# \{0,1\}//p' "$0"
}

# Internal: the second half runs in a mount namespace of its own (below).
inside=
if [ "${1:-}" = --in-namespace ]; then
  inside=1
  shift
fi

action=${1:-}
[ $# -gt 0 ] && shift
case "$action" in
  test | bench | shell) ;;
  -h | --help | help)
    usage
    exit 0
    ;;
  *)
    usage >&2
    exit 2
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "test-debian13: needs root (debootstrap, chroot and mounts); run it as root, e.g. sudo make test-debian13" >&2
  exit 1
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
root=$(realpath -m "${REELDECK_DEBIAN13_ROOT:-/var/cache/reeldeck/debian13}")
mirror=${REELDECK_DEBIAN_MIRROR:-http://deb.debian.org/debian}
jobs=${JOBS:-$(nproc)}
max_age_days=7
stamp=$root/.reeldeck-root-made

log() { echo "test-debian13: $*" >&2; }

if [ -z "$inside" ]; then
  # One run per root at a time: a second waits.
  mkdir -p "$(dirname "$root")"
  exec 9>"$root.lock"
  flock 9

  # A root of a week or older, or one left half made, is made again.
  if [ -d "$root" ] && ! find "$stamp" -maxdepth 0 -mtime -"$max_age_days" 2>/dev/null | grep -q .; then
    log "removing the old or unfinished root $root"
    rm -rf --one-file-system "$root"
  fi
  if [ ! -d "$root" ]; then
    command -v debootstrap >/dev/null 2>&1 || {
      log "installing debootstrap"
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap; }
    }
    log "making a Debian 13 root in $root (debootstrap)"
    rm -rf --one-file-system "$root.new"
    start=$SECONDS
    debootstrap --variant=minbase trixie "$root.new" "$mirror" >"$root.debootstrap.log" 2>&1 ||
      { tail -20 "$root.debootstrap.log" >&2; exit 1; }
    # The root is thrown away rather than repaired, so dpkg need not sync
    # every file it unpacks, and apt fetches no translations.
    echo force-unsafe-io >"$root.new/etc/dpkg/dpkg.cfg.d/reeldeck-unsafe-io"
    echo 'Acquire::Languages "none";' >"$root.new/etc/apt/apt.conf.d/99reeldeck-no-translations"
    date -u +%FT%TZ >"$root.new/.reeldeck-root-made"
    mv "$root.new" "$root"
    log "root made in $((SECONDS - start)) s"
  fi

  # The mounts live in a mount namespace of this run alone: nothing of them
  # reaches the machine's own mounts, and they vanish with the run however it
  # ends. The lock stays held (descriptor 9).
  exec unshare --mount --propagation private -- "$0" --in-namespace "$action" "$@"
fi

mounted=()
unmount_all() {
  # Whatever a test left running inside the root would keep its mounts busy.
  local pass pid
  for pass in 1 2 3; do
    local left=0
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then
        kill -KILL "$pid" 2>/dev/null && left=1
      fi
    done
    [ "$left" = 1 ] || break
    sleep 0.2
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null ||
      log "could not unmount ${mounted[i]}"
  done
  mounted=()
}
on_exit() {
  local status=$?
  unmount_all
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

mount_in_root() { # mount_in_root <target inside the root> <mount arguments...>
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

in_root() {
  # In the background, so that a signal to this script is handled at once;
  # what runs in the root is then ended by unmount_all.
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive "$@" &
  wait $!
}

# What the tests need: proc, devices and a terminal, shared memory, a tmp of
# their own, the name server for apt, and the nobody user (from base-passwd).
mount_in_root /proc -t proc proc
mount_in_root /sys -t sysfs -o ro sysfs
mount_in_root /dev --bind /dev
mount_in_root /dev/pts --bind /dev/pts
mount_in_root /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
mount_in_root /tmp -t tmpfs -o mode=1777,nosuid,nodev tmpfs
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
in_root getent passwd nobody >/dev/null || { log "the root has no nobody user"; exit 1; }

if [ "$action" = shell ]; then
  [ $# -gt 0 ] || set -- bash
  in_root sh -c 'cd /work 2>/dev/null; exec "$@"' sh "$@"
  exit
fi

# A clean copy: the checkout's files (committed or not, ignored ones left
# out), never its build folders.
copy=/work/reeldeck
rm -rf --one-file-system "${root:?}$copy"
mkdir -p "$root$copy"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
    tar -C "$source_dir" --null --no-recursion --ignore-failed-read -T - -cf - | tar -xf - -C "$root$copy"
  # The root has no git: the benchmarks name the programs by this commit.
  commit=$(git -C "$source_dir" rev-parse --short HEAD)
  git -C "$source_dir" diff --quiet HEAD 2>/dev/null || commit="$commit with uncommitted changes"
  echo "$commit" > "$root$copy/.source-commit"
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -xf - -C "$root$copy"
fi

start=$SECONDS
in_root "$copy/scripts/install-deps.sh" build check
log "packages in place after $((SECONDS - start)) s"
in_root sh -c 'echo "Debian $(cat /etc/debian_version), Qt $(dpkg-query -W -f="\${Version}" qt6-base-dev), \
OpenCV $(dpkg-query -W -f="\${Version}" libopencv-videoio-dev), $(ffmpeg -version | head -1)"' >&2

start=$SECONDS
case "$action" in
  test)
    # A fresh build; make test leaves the benchmarks out.
    rm -rf --one-file-system "$root/work/build-test"
    in_root make -C "$copy" test BUILD=/work/build-test JOBS="$jobs"
    log "Debian 13: the whole suite passed ($((SECONDS - start)) s to build and test)"
    ;;
  bench)
    # The build folder stays, so the fixtures made by the first run are reused.
    in_root make -C "$copy" bench BUILD=/work/build-bench JOBS="$jobs" \
      ${BENCHMARKS+BENCHMARKS="$BENCHMARKS"} ${BENCH_PY_ARGS+BENCH_PY_ARGS="$BENCH_PY_ARGS"}
    log "Debian 13 benchmark results: $root/work/build-bench/bench-data/results"
    ;;
esac
