#!/usr/bin/env bash
# Start-up (first start in a fresh root, later start), and idle CPU and memory of the whole
# process tree (web processes included), of the manager beside a minimal wxWidgets GTK
# program with a frame and a tray icon, on a private Xvfb display with the window manager and tray host the GUI tests use,
# in a fresh platform root served by the demo release service (as scripts/run-demo.sh runs
# the manager). The release service offers no newer manager, and the licence counts as
# accepted in the script's root (not in the fresh roots), so that the idle rounds' window
# shows the product list.
#
#   bench/startup/startup-bench.sh [ROUNDS] [--no-idle] [--idle-only] [--idle-rounds N]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"
bench="$build/bench/startup"
for f in "$bench/startup_bench" "$bench/minimal_tray_program" "$build/stage/Zarnu Software Manager"; do
  [ -x "$f" ] || { echo "missing $f: build first (scripts/build.sh)" >&2; exit 2; }
done

work="$(mktemp -d /tmp/zarnu-startup-bench.XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display_num=$(( 200 + RANDOM % 100 ))
Xvfb ":$display_num" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & pids+=("$!")
export DISPLAY=":$display_num"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_num" ] && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=("$!")
trayer --edge top --align right --widthtype request --height 24 --SetDockType true --transparent false >/dev/null 2>&1 & pids+=("$!")
# The window manager announces itself on the root before the first start is timed.
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

export ZARNU_PLATFORM_ROOT="$work/root"
mkdir -p "$ZARNU_PLATFORM_ROOT/tools"
export XDG_CACHE_HOME="$work/xdg/cache" XDG_DATA_HOME="$work/xdg/data" XDG_CONFIG_HOME="$work/xdg/config"
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
cp -p "$build/stage/windows-tools/"* "$ZARNU_PLATFORM_ROOT/tools/" 2>/dev/null || true
cp -p "$build/stage/platform-tools/"* "$ZARNU_PLATFORM_ROOT/tools/" 2>/dev/null || true
export ZARNU_DEMO_OFFER_MANAGER=0
# shellcheck source=/dev/null
. "$here/demo/start-services.sh" >/dev/null

# A copy of the root before any start: each measured first start gets a copy of it.
cp -a "$ZARNU_PLATFORM_ROOT" "$work/fresh-root"
export ZARNU_BENCH_FRESH_ROOT="$work/fresh-root"
# The preference file of the root's user: the newest licence of the demo catalogue accepted.
licence="$(ls "$here/demo/release/eula" | sort -V | tail -n 1)"
preferences="$ZARNU_PLATFORM_ROOT/c/Users/user/AppData/Roaming/com.jiv.ZarnuSoftwareManager"
mkdir -p "$(dirname "$preferences")"
printf 'acceptedEulaVersion=%s\n' "$licence" >"$preferences"

program_dir="${demo_program_dir:-$build/stage}"
cd "$program_dir"
"$bench/startup_bench" "$program_dir/Zarnu Software Manager" "$bench/minimal_tray_program" "$@"
