#!/usr/bin/env bash
# Builds fuzz targets with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, build-fuzz/) and runs each for a while on a copy of its corpus, so the stored
# corpus stays as it is. New inputs land in build-fuzz/found/<name>/. At the end a table
# gives each target's runs per second (libFuzzer's average over the run) and its verdict.
# Each target runs in its own process on one core.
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
mkdir -p "$build/logs"
status=0
summary=()
for n in "${names[@]}"; do
  found="$build/found/$n"; mkdir -p "$found"
  log="$build/logs/$n.log"
  echo "== $n: ${seconds}s"
  verdict=ok
  if ! "$build/tests/fuzz/${n}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$found/" \
      "$found" "$here/tests/fuzz/corpus/$n" 2>&1 | tee "$log"; then
    status=1
    verdict=FAILED
  fi
  runs="$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log" | tail -n 1)"
  total="$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -n 1)"
  # Below 1,000 runs per second on one core a target finds little in a run's time.
  if [ "$verdict" = ok ] && [ "${runs:-0}" -lt 1000 ]; then verdict="slow (under 1000 runs/s)"; fi
  summary+=("$(printf '%-26s %10s runs/s %12s runs  %s' "$n" "${runs:-?}" "${total:-?}" "$verdict")")
done
echo
echo "== runs per second (one core each, ${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
