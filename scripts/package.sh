#!/usr/bin/env bash
# Builds the two Debian packages, vorlane (the panel) and vorlane-service (the
# reference service), in build-package/, and checks them with lintian.
#
# Usage: scripts/package.sh [--service-url URL | --from-build DIR]
#   --service-url  the panel service the panel talks to, written into the
#                  panel (default: the service on this machine,
#                  http://127.0.0.1:8787/sincronizar/painel.php); anything but
#                  loopback must be https.
#   --from-build   package the programs of a tree scripts/build.sh has already
#                  built (its build type and service address as they are; the
#                  programs are stripped on the way in), instead of compiling a
#                  Release tree of its own. The test suite uses it so that CI
#                  does not compile everything a third time.
#
# The version is the project's (CMake's project VERSION); the packages'
# library dependencies are computed from the programs by dpkg-shlibdeps.
# Prints the paths of the two .deb files on its last two lines.
# Environment: VORLANE_PACKAGE_DIR puts the build elsewhere (default build-package).
set -euo pipefail
cd "$(dirname "$0")/.."

service_url=
from_build=
while (($#)); do
  case "$1" in
    --from-build) from_build=${2:?--from-build wants a build folder}; shift 2 ;;
    --service-url) service_url=${2:?--service-url wants an address}; shift 2 ;;
    --service-url=*) service_url=${1#*=}; shift ;;
    -h | --help) sed -n '2,19p' "$0"; exit 0 ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
done

dir=${VORLANE_PACKAGE_DIR:-build-package}
flags=(-DVORLANE_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if [[ -n $from_build ]]; then
  if [[ -n $service_url ]]; then
    echo "package: --from-build keeps the tree's own service address; drop --service-url" >&2
    exit 2
  fi
  [[ -f $from_build/CMakeCache.txt ]] || { echo "package: $from_build is not a configured build" >&2; exit 2; }
  dir=$from_build
elif [[ -n $service_url ]]; then
  flags+=("-DVORLANE_SERVICE_URL=$service_url")
elif [[ -n ${VORLANE_SERVICE_PORT:-} ]]; then
  # The loopback port of this checkout, as scripts/build.sh does.
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:${VORLANE_SERVICE_PORT}/sincronizar/painel.php")
else
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:8787/sincronizar/painel.php")
fi
if [[ -z $from_build ]]; then
  flags+=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF)
fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" --target vorlane vorlane-service
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)

debs=("$dir"/vorlane_*.deb "$dir"/vorlane-service_*.deb)
# lintian's errors fail the build; its warnings are shown.
lintian --fail-on error "${debs[@]}" >&2
for deb in "${debs[@]}"; do realpath "$deb"; done
