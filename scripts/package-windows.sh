#!/usr/bin/env bash
# Builds the Windows installer build-windows/vorlane-<version>-x64.msi with
# wixl (msitools) from the Windows build (scripts/build-windows.sh runs first).
# The version is the project's; VORLANE_MSI_VERSION overrides it (the upgrade
# test builds a "newer" package of the same program that way).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${VORLANE_WINDOWS_BUILD_DIR:-build-windows}
[[ -n ${VORLANE_SKIP_BUILD:-} ]] || bash scripts/build-windows.sh >/dev/null
version=${VORLANE_MSI_VERSION:-$(sed -n 's/^project(vorlane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
bin=$root/x64/shell/src/platform/win32
out=$root/vorlane-$version-x64.msi
wixl --arch x64 -D Version="$version" -D BinDir="$bin" -o "$out" shell/windows/vorlane.wxs
# The launch condition that stops an install on a machine without the WebView2
# Runtime, with what to install (wixl writes the LaunchConditions action but
# has no element for the condition itself).
query="INSERT INTO \`LaunchCondition\` (\`Condition\`, \`Description\`) VALUES ("
query+="'Installed OR WEBVIEW2_MACHINE OR WEBVIEW2_USER', "
query+="'O Microsoft Edge WebView2 Runtime não está instalado. Instale o Evergreen Standalone "
query+="Installer x64 do WebView2 Runtime (página Microsoft Edge WebView2 do site de "
query+="desenvolvedores da Microsoft) e execute este instalador de novo.')"
msibuild "$out" -q "$query"
echo "$out"
