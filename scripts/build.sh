#!/usr/bin/env bash
# Configures and builds everything into build/ (or $ZARNU_BUILD_DIR).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"
gen=()
command -v ninja >/dev/null && gen=(-G Ninja)
if [ -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" >/dev/null
else
  cmake -S "$here" -B "$build" "${gen[@]}" -DCMAKE_BUILD_TYPE="${ZARNU_BUILD_TYPE:-RelWithDebInfo}"
fi
# Targets named on the command line only (for example zarnu_demo); everything otherwise.
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "${ZARNU_JOBS:-$(nproc)}" "${targets[@]}"
