#!/usr/bin/env bash
# Installs what is missing, builds, and starts the manager in a fresh demo root
# against the bundled demo release service on loopback.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"
"$here/scripts/build.sh"

export ZARNU_PLATFORM_ROOT="$(mktemp -d /tmp/zarnu-demo.XXXXXX)"
echo "Demo root: $ZARNU_PLATFORM_ROOT"
export XDG_CACHE_HOME="$ZARNU_PLATFORM_ROOT/xdg/cache" XDG_DATA_HOME="$ZARNU_PLATFORM_ROOT/xdg/data"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

# The stand-in Windows tools (powershell, ...) and the platform tools that the demo
# packages' installers call (zarnu-reg) in the demo root's tools folder.
mkdir -p "$ZARNU_PLATFORM_ROOT/tools"
cp -p "$build/stage/windows-tools/"* "$ZARNU_PLATFORM_ROOT/tools/" 2>/dev/null || true
cp -p "$build/stage/platform-tools/"* "$ZARNU_PLATFORM_ROOT/tools/" 2>/dev/null || true

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The demo release service, when this build has it.
if [ -x "$here/demo/start-services.sh" ]; then
  # shellcheck source=/dev/null
  . "$here/demo/start-services.sh"
fi

cd "${demo_program_dir:-$build/stage}"
"./Zarnu Software Manager" "$@"
