#!/usr/bin/env bash
# Cross-builds vorlane for Windows (x64) with mingw-w64 into build-windows/:
#   build-windows/x64/shell/src/platform/win32/vorlane.exe and WebView2Loader.dll
# Steps: the WebView2 SDK restored from NuGet (pinned in
# shell/windows/webview2-sdk.csproj), the build tools built for this machine,
# then the cross build with shell/windows/mingw-w64-x86_64.cmake.
# Extra arguments go to CMake's configure step of the cross build
# (e.g. -DVORLANE_SERVICE_URL=https://painel.example.org/sincronizar/painel.php).
# VORLANE_SERVICE_PORT bakes a loopback service on another port into the page,
# as scripts/build.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=${VORLANE_WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$root"

sdk_version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' \
  shell/windows/webview2-sdk.csproj)
sdk=$root/nuget/microsoft.web.webview2/$sdk_version
if [[ ! -f $sdk/build/native/include/WebView2.h ]]; then
  # The restore's own files stay out of the source tree.
  dotnet restore shell/windows/webview2-sdk.csproj --packages "$root/nuget" \
    -p:BaseIntermediateOutputPath="$PWD/$root/nuget-obj/" --verbosity quiet
fi

source scripts/compiler-cache.sh
cmake -S shell/windows/host-tools -B "$root/host" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  "${compiler_cache_flags[@]}"
cmake --build "$root/host"

flags=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON)
if [[ -n ${VORLANE_SERVICE_PORT:-} ]]; then
  flags+=("-DVORLANE_SERVICE_URL=http://127.0.0.1:${VORLANE_SERVICE_PORT}/sincronizar/painel.php")
fi
cmake -S . -B "$root/x64" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/shell/windows/mingw-w64-x86_64.cmake" \
  -DVORLANE_BUILD_SERVICE=OFF -DVORLANE_ASSETS_STORED=ON \
  -DVORLANE_HOST_TOOLS_DIR="$PWD/$root/host/tools" \
  -DVORLANE_WEBVIEW2_SDK="$PWD/$sdk" \
  "${flags[@]}" "${compiler_cache_flags[@]}" "$@"
cmake --build "$root/x64"
echo "built $root/x64/shell/src/platform/win32/vorlane.exe"
