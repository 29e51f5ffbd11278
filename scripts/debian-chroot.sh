#!/usr/bin/env bash
# Minbase chroots of Debian's newer suites, for the tests that need a newer
# Blender or Godot than Debian 12 has: built once with debootstrap from the
# machine's own apt configuration, cached, and entered for one command at a
# time.
#
#   bash scripts/debian-chroot.sh ensure SUITE...
#       builds the chroot of each SUITE, or checks the cached one: a chroot
#       whose build did not finish is built again, a missing package is
#       installed into it
#   bash scripts/debian-chroot.sh path SUITE
#       prints the chroot's root folder
#   bash scripts/debian-chroot.sh run SUITE [--bind DIR]... -- COMMAND [ARG]...
#       runs COMMAND as root inside the chroot, with /proc, /sys, /dev,
#       /dev/pts, a fresh /tmp and each DIR bound at the same path inside;
#       the exit status is COMMAND's
#
# SUITE is trixie or sid. Every mount lives in a mount namespace of its own
# (unshare), so it ends with the command on every exit path, SIGKILL
# included, and the host never sees anything mounted inside the cached
# chroot: removing a stale chroot can never reach the host's /dev. Run as
# root. The cache is VOMESH_CHROOT_CACHE, /var/cache/vomesh/chroots by
# default.
set -euo pipefail

cache=${VOMESH_CHROOT_CACHE:-/var/cache/vomesh/chroots}

# What each suite's tests need inside. sid's blender misses python3-cattr
# and python3-requests, and prints a traceback at every start without them.
# libmeshoptimizer2d: the check build's vomesh, which the Blender add-on
# tests bundle, links it.
packages_for() {
  case "$1" in
    trixie) echo blender python3-numpy xvfb xauth libmeshoptimizer2d ;;
    sid) echo blender godot python3-numpy python3-cattr python3-requests python3-pil \
      xvfb xauth mesa-vulkan-drivers libmeshoptimizer2d ;;
    *) echo "debian-chroot: unknown suite '$1' (trixie or sid)" >&2; return 2 ;;
  esac
}

die() {
  echo "debian-chroot: $*" >&2
  exit 1
}

# The Debian archive the machine already uses: the address of the source
# that serves Debian 12's main component, as apt itself reads its
# configuration (one-line and deb822 files alike).
archive_uri() {
  local uri
  uri=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' 2>/dev/null |
    awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')
  [ -n "$uri" ] || die "no Debian archive for bookworm main in the apt configuration"
  echo "${uri%/}"
}

# Nothing may be mounted under a chroot that is about to be removed: a bound
# /dev would be emptied on the host.
remove_root() {
  local root=$1
  [ -e "$root" ] || return 0
  if findmnt -R --noheadings --output TARGET "$root" >/dev/null 2>&1 ||
    findmnt --noheadings --list --output TARGET | grep -q "^$root/"; then
    die "$root has something mounted inside; not removing it"
  fi
  rm -rf --one-file-system "$root"
}

# Runs a command inside ROOT in a private mount namespace; the mounts go
# away with the namespace. The extra arguments before -- are folders to
# bind at the same path.
enter() {
  local root=$1
  shift
  local binds=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    binds+=("$(realpath "$1")")
    shift
  done
  [ "${1:-}" = -- ] && shift
  [ $# -gt 0 ] || die "run: no command given"
  unshare --mount --propagation private -- bash -euo pipefail -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/tmp"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    while [ "$1" != -- ]; do
      mkdir -p "$root$1"
      mount --bind "$1" "$root$1"
      shift
    done
    shift
    exec chroot "$root" /usr/bin/env HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
      LANG=C.UTF-8 "$@"
  ' enter "$root" "${binds[@]}" -- "$@"
}

missing_packages() {
  local root=$1 suite=$2 p missing=()
  for p in $(packages_for "$suite"); do
    chroot "$root" dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  echo "${missing[*]}"
}

install_packages() {
  local root=$1
  shift
  enter "$root" -- sh -c 'export DEBIAN_FRONTEND=noninteractive
    apt-get update -q && apt-get install -y -q --no-install-recommends "$@"' sh "$@"
}

build() {
  local suite=$1 root=$2 uri
  uri=$(archive_uri)
  remove_root "$root"
  mkdir -p "$root"
  echo "debian-chroot: building $suite from $uri into $root"
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
    "$suite" "$root" "$uri" >"$root.log" 2>&1 ||
    { tail -n 20 "$root.log" >&2; die "debootstrap of $suite failed (log: $root.log)"; }
  # The archive may serve Release files past their Valid-Until date (a
  # snapshot); apt must take them as they are.
  printf 'Acquire::Check-Valid-Until "false";\nAcquire::Check-Date "false";\n' \
    >"$root/etc/apt/apt.conf.d/99vomesh"
  printf 'APT::Install-Recommends "false";\n' >>"$root/etc/apt/apt.conf.d/99vomesh"
  ln -sf /proc/mounts "$root/etc/mtab"
  # shellcheck disable=SC2046
  install_packages "$root" $(packages_for "$suite")
  touch "$root/.vomesh-complete"
}

ensure() {
  local suite root missing
  mkdir -p "$cache"
  for suite in "$@"; do
    packages_for "$suite" >/dev/null
    root="$cache/$suite"
    # One run builds a suite at a time; others wait for it.
    exec {lock}>"$cache/$suite.lock"
    flock "$lock"
    if [ ! -e "$root/.vomesh-complete" ] || ! chroot "$root" /bin/true 2>/dev/null; then
      build "$suite" "$root"
    else
      missing=$(missing_packages "$root" "$suite")
      if [ -n "$missing" ]; then
        echo "debian-chroot: installing into $suite: $missing"
        # shellcheck disable=SC2086
        install_packages "$root" $missing
      fi
    fi
    exec {lock}>&-
  done
}

[ "$(id -u)" = 0 ] || die "run as root"
command=${1:-}
shift || true
case "$command" in
  ensure)
    [ $# -gt 0 ] || die "ensure: no suite given"
    ensure "$@"
    ;;
  path)
    packages_for "${1:-}" >/dev/null
    echo "$cache/$1"
    ;;
  run)
    suite=${1:-}
    packages_for "$suite" >/dev/null
    shift
    root="$cache/$suite"
    [ -e "$root/.vomesh-complete" ] || die "the $suite chroot is not built: run 'ensure $suite' first"
    binds=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
      [ "$1" = --bind ] || die "run: expected --bind DIR or --, found '$1'"
      binds+=("$2")
      shift 2
    done
    enter "$root" "${binds[@]}" "$@"
    ;;
  *)
    die "usage: debian-chroot.sh ensure SUITE... | path SUITE | run SUITE [--bind DIR]... -- COMMAND..."
    ;;
esac
