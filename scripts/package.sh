#!/usr/bin/env bash
# Builds the two Debian packages, vorlane (the panel) and vorlane-service (the
# reference service), in build-package/, and checks them with lintian.
#
# Usage: scripts/package.sh [--service-url URL]
#   --service-url  the panel service the panel talks to, written into the
#                  panel (default: the service on this machine,
#                  http://127.0.0.1:8787/sincronizar/painel.php); anything but
#                  loopback must be https.
#
# The version is the project's (CMake's project VERSION); the packages'
# library dependencies are computed from the programs by dpkg-shlibdeps.
# Prints the paths of the two .deb files on its last two lines.
# Environment: VORLANE_PACKAGE_DIR puts the build elsewhere (default build-package).
set -euo pipefail
cd "$(dirname "$0")/.."

service_url=
while (($#)); do
  case "$1" in
    --service-url) service_url=${2:?--service-url wants an address}; shift 2 ;;
    --service-url=*) service_url=${1#*=}; shift ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "package: unknown option $1" >&2; exit 2 ;;
  esac
done

dir=${VORLANE_PACKAGE_DIR:-build-package}
flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVORLANE_PACKAGE=ON
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
if [[ -n $service_url ]]; then
  flags+=("-DVORLANE_SERVICE_URL=$service_url")
elif [[ -n ${VORLANE_SERVICE_PORT:-} ]]; then
  # The loopback port of this checkout, as scripts/build.sh does.
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:${VORLANE_SERVICE_PORT}/sincronizar/painel.php")
else
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:8787/sincronizar/painel.php")
fi

cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" --target vorlane vorlane-service
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB)

debs=("$dir"/vorlane_*.deb "$dir"/vorlane-service_*.deb)
# lintian's errors fail the build; its warnings are shown.
lintian --fail-on error "${debs[@]}" >&2
for deb in "${debs[@]}"; do realpath "$deb"; done
