#!/usr/bin/env bash
# Prints the folder of a Debian 12 system, made with mmdebstrap, that the
# package test boots with systemd-nspawn. Everything the two packages need is
# installed in it already, so that a run only installs the two .deb files;
# the system itself is never changed by a run (the test boots it with a
# throw-away layer on top).
#
# Usage: tests/package/debian-root.sh DEB...
#
# The system is kept under /var/cache/vorlane/debian-root/ (or
# $VORLANE_DEBIAN_ROOT_CACHE), named after what is installed in it: the tools
# below and the Depends and Recommends of the given packages. When the
# packages come to need something else, a new one is made from a kept base
# system (mmdebstrap and the tools) and the old ones are
# deleted. Making the base takes a minute or two and needs Debian's mirror,
# adding the packages' needs a few; using a kept system takes none.
# Needs root.
#
# tests/package/debian-root.sh --base-only makes only the base system (when
# it is missing), which needs no packages: CI makes it while it builds.
set -euo pipefail
base_only=false
if [[ ${1:-} == --base-only ]]; then
  base_only=true
  shift
fi

suite=bookworm
mirror=${VORLANE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=${VORLANE_DEBIAN_ROOT_CACHE:-/var/cache/vorlane/debian-root}
# What the test uses inside besides the packages' own needs: systemd as PID 1
# with a user manager, and the tools of the test's checks.
tools=(systemd systemd-sysv dbus dbus-user-session libpam-systemd procps x11-xserver-utils)

# The packages' needs, one relation a line, with the packages themselves
# left out (the panel's Recommends name nothing of ours, but be sure).
needs=()
for deb in "$@"; do
  for field in Depends Recommends; do
    value=$(dpkg-deb -f "$deb" "$field")
    [[ -n $value ]] && needs+=("$value")
  done
done

base_key=$(printf '%s\n' "$suite" "${tools[*]}" | sha256sum | cut -c1-16)
key=$(printf '%s\n' "$suite" "${tools[*]}" "${needs[@]}" | sha256sum | cut -c1-16)
base=$cache/base-$suite-$base_key
root=$cache/$suite-$key
if [[ -d $root ]] && ! $base_only; then
  echo "$root"
  exit 0
fi
mkdir -p "$cache"
started=$SECONDS

# Inside a system being made, as a plain container (not booted).
inside() {
  local directory=$1
  shift
  systemd-nspawn --quiet --register=no --keep-unit --directory="$directory" \
    --setenv=DEBIAN_FRONTEND=noninteractive "$@" >&2
}

# A system being made is thrown away whole when anything goes wrong, so dpkg
# need not sync every file it writes to disk; that syncing is most of the time
# it would take to unpack a few hundred packages.
unsafe_io=(-o Dpkg::Options::=--force-unsafe-io)

# Systems being made are named apart from the kept ones, which are deleted
# by name once a newer one is ready.
making_base=$cache/.making-base-$base_key
if [[ ! -d $base ]]; then
  echo "debian-root: making a $suite base system in $base (a minute or two)" >&2
  rm -rf "$making_base"
  # mmdebstrap resolves and downloads with apt and unpacks everything in one
  # dpkg run, where debootstrap unpacks and configures package by package.
  mmdebstrap --mode=root --variant=minbase --dpkgopt=force-unsafe-io \
    --include="$(IFS=,; echo "${tools[*]}")" "$suite" "$making_base" "$mirror" >&2
  # mmdebstrap leaves its dpkg options in the system; the kept one syncs as
  # any Debian system does.
  rm -f "$making_base/etc/dpkg/dpkg.cfg.d/99mmdebstrap"
  # Each boot of the throw-away layer makes a machine id of its own.
  : >"$making_base/etc/machine-id"
  find "$cache" -mindepth 1 -maxdepth 1 -name "base-$suite-*" -exec rm -rf {} +
  mv "$making_base" "$base"
fi
if $base_only; then
  echo "debian-root: base system ready in $((SECONDS - started)) s" >&2
  exit 0
fi

echo "debian-root: adding what the packages need, in $root" >&2
work=$cache/.making-$key
rm -rf "$work"
cp -a "$base" "$work"
# apt resolves the packages' relations as it will when it installs the .deb
# files, so that the install then needs nothing from the network.
inside "$work" apt-get -q update
if ((${#needs[@]})); then
  inside "$work" apt-get -q -y "${unsafe_io[@]}" satisfy "${needs[@]}"
fi
inside "$work" apt-get clean
: >"$work/etc/machine-id"

# Older systems of this cache are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -name "$suite-*" -exec rm -rf {} +
mv "$work" "$root"
echo "debian-root: ready in $((SECONDS - started)) s" >&2
echo "$root"
