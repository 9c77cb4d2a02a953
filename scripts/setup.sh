#!/usr/bin/env bash
# Installs what the project needs on a Debian 12 machine, as root.
# Usage: scripts/setup.sh [run|test]
#   run   only building and running the panel and the service
#         (scripts/deps/apt-run-*.txt, without recommended packages)
#   test  everything, the tests' tools too (every scripts/deps/apt-*.txt; default)
# Idempotent: packages already present are left alone, so running it before
# every build or test costs a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name=${1:-test}
case "$set_name" in
  run) lists=(scripts/deps/apt-run-*.txt); apt_options=(--no-install-recommends) ;;
  test) lists=(scripts/deps/apt-*.txt); apt_options=() ;;
  *) echo "setup: unknown set $set_name (run or test)" >&2; exit 2 ;;
esac

apt_packages() {
  grep -hv '^\s*#' "${lists[@]}" | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
}

missing=()
while read -r pkg; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done < <(apt_packages)

# Node.js: the machine's own (any vendor) is kept; without one, Debian's.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another package manager may hold the lock for a while (an unattended
  # upgrade on a fresh machine): wait for it rather than fail the whole run.
  apt_lock=(-o DPkg::Lock::Timeout=900)
  apt-get "${apt_lock[@]}" update -q
  apt-get "${apt_lock[@]}" install -y -q "${apt_options[@]}" "${missing[@]}"
fi

# npm packages, pinned by the lock file; reinstalled only when the lock changed.
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.vorlane-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.vorlane-lock
fi
