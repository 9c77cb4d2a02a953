#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine, as root.
# Idempotent: packages already present are left alone, so running it before
# every build or test costs a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages() {
  grep -hv '^\s*#' scripts/deps/apt-*.txt | tr -s ' \t' '\n' | sed '/^$/d' | sort -u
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
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi

# npm packages, pinned by the lock file; reinstalled only when the lock changed.
if [[ ! -f node_modules/.package-lock.json ]] || ! cmp -s package-lock.json node_modules/.vorlane-lock; then
  npm ci --no-audit --no-fund
  cp package-lock.json node_modules/.vorlane-lock
fi
