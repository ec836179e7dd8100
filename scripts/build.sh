#!/usr/bin/env bash
# Configures and builds everything into build/ (or $ZARNU_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
# ZARNU_CMAKE_ARGS: more settings for the configuration (scripts/test.sh --sanitize gives
# -DZARNU_SANITIZE=ON).
read -r -a extra <<<"${ZARNU_CMAKE_ARGS:-}"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${extra[@]}" >/dev/null
else
  cmake -S "$here" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE="${ZARNU_BUILD_TYPE:-RelWithDebInfo}" "${extra[@]}"
fi
# Targets named on the command line only (for example zarnu_demo, or all: everything but
# the benchmarks); everything otherwise.
targets=()
for t in "$@"; do targets+=(--target "$t"); done
[ ${#targets[@]} -gt 0 ] || targets=(--target all --target zarnu_benches)
cmake --build "$build" --parallel "${ZARNU_JOBS:-$(nproc)}" "${targets[@]}"
