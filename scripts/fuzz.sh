#!/usr/bin/env bash
# Builds fuzz targets with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, build-fuzz/) and runs each for a while on a copy of its corpus, so the stored
# corpus stays as it is. New inputs land in build-fuzz/found/<name>/.
#   scripts/fuzz.sh [-t seconds] [name...]      (default: every target, 300 s each)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds=300
if [ "${1:-}" = "-t" ]; then seconds="$2"; shift 2; fi
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$here"/tests/fuzz/*Fuzz.cpp; do n="$(basename "$f" Fuzz.cpp)"; names+=("$n"); done
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  gen=(); command -v ninja >/dev/null && gen=(-G Ninja)
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" "${gen[@]}" -DZARNU_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
targets=(); for n in "${names[@]}"; do targets+=(--target "${n}_fuzz"); done
cmake --build "$build" --parallel "${ZARNU_JOBS:-$(nproc)}" "${targets[@]}"
export ZARNU_PLATFORM_ROOT="$build/fuzz-root"
mkdir -p "$ZARNU_PLATFORM_ROOT"
status=0
for n in "${names[@]}"; do
  found="$build/found/$n"; mkdir -p "$found"
  echo "== $n: ${seconds}s"
  if ! "$build/tests/fuzz/${n}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$found/" \
      "$found" "$here/tests/fuzz/corpus/$n"; then
    status=1
  fi
done
exit $status
