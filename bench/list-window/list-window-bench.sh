#!/usr/bin/env bash
# The product list's show time, memory and scrolling at 1,000, 5,000, 10,000 and 100,000 products,
# on a private Xvfb display with the window manager the window tests use.
#
#   bench/list-window/list-window-bench.sh [--sizes 1000,5000,10000,100000] [--rounds N]
set -euo pipefail
here="$(cd "$(dirname "$0")/../.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"
bench="$build/bench/list-window/list_window_bench"
[ -x "$bench" ] || { echo "missing $bench: build first (scripts/build.sh list_window_bench)" >&2; exit 2; }

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

display_num=$(( 300 + RANDOM % 100 ))
Xvfb ":$display_num" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 & pids+=("$!")
export DISPLAY=":$display_num"
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display_num" ] && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=("$!")
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
export NO_AT_BRIDGE=1 GTK_A11Y=none

args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) export ZARNU_LIST_BENCH_SIZES="$2"; shift 2 ;;
    --rounds) export ZARNU_BENCH_ROUNDS="$2"; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
"$bench" --gtest_filter='ListWindowBench.*' "${args[@]}"
