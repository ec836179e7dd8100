#!/usr/bin/env bash
# Runs "vyx", the manager from the command line, in the demo root (build/demo-root, or
# $ZARNU_DEMO_ROOT) against the demo release service, without a display:
#   demo/try-vyx.sh list
#   demo/try-vyx.sh install HFT --accept-licence
#   demo/try-vyx.sh upgrade --all --json
# The services run for the one command and stop with it. While the demo's tray manager runs
# in the root, no services are started: vyx finds that manager and refuses (exit code 9).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh" >&2
"$here/scripts/build.sh" zarnu_demo >&2

export ZARNU_PLATFORM_ROOT="${ZARNU_DEMO_ROOT:-$build/demo-root}"
mkdir -p "$ZARNU_PLATFORM_ROOT"
touch "$ZARNU_PLATFORM_ROOT/.zarnu-demo-root"
export XDG_CACHE_HOME="$ZARNU_PLATFORM_ROOT/xdg/cache" XDG_DATA_HOME="$ZARNU_PLATFORM_ROOT/xdg/data" \
  XDG_CONFIG_HOME="$ZARNU_PLATFORM_ROOT/xdg/config"
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

running_manager="$ZARNU_PLATFORM_ROOT/program/Zarnu Software Manager.exe"
if { ls -l /proc/[0-9]*/exe 2>/dev/null || true; } | grep -qF -- "-> $running_manager"; then
  exec "$ZARNU_PLATFORM_ROOT/program/vyx" "$@"
fi

tools="$ZARNU_PLATFORM_ROOT/tools"
mkdir -p "$tools"
cp -p "$build/stage/windows-tools/"* "$tools/" 2>/dev/null || true
cp -p "$build/stage/platform-tools/"* "$tools/" 2>/dev/null || true

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
export ZARNU_DEMO_OFFER_MANAGER=0
# shellcheck source=/dev/null
. "$here/demo/start-services.sh" >&2

status=0
"$demo_program_dir/vyx" "$@" || status=$?
exit "$status"
