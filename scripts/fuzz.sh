#!/usr/bin/env bash
# Builds fuzz targets with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, build-fuzz/) and runs each for a while on a copy of its corpus, so the stored
# corpus stays as it is. New inputs land in build-fuzz/found/<name>/, a crashing input as
# build-fuzz/found/<name>/crash-*. Each target runs in its own process, in-process runs
# only (no child process: libFuzzer's new-function lines are left out, their symbolizer
# is one).
#   scripts/fuzz.sh [-t seconds] [name...]      (default: every target, 300 s each)
# Pin it to one core for figures that compare: taskset -c 5 scripts/fuzz.sh -t 20
# At the end a table gives each target's runs, seconds (wall and CPU) and runs per second
# (libFuzzer's average over the run), the cores it was allowed and the load.
# Exit status: 1 when a target crashed, leaked or timed out (its line says FAILED), else
# 2 when a target ran under 1,000 runs per second (its line says SLOW; on a loaded machine
# run it again before blaming the target), else 0.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds=300
min_rate=1000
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
load() { cut -d' ' -f1-3 /proc/loadavg; }
cores="$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
load_before="$(load)"
failed=0
slow=0
summary=()
for n in "${names[@]}"; do
  found="$build/found/$n"; mkdir -p "$found"
  log="$build/logs/$n.log"
  times="$build/logs/$n.times"
  echo "== $n: ${seconds}s"
  verdict=ok
  # Wall and CPU seconds of the target (bash's time; the tee beside it costs next to nothing).
  TIMEFORMAT='%R %U %S'
  if ! { time "$build/tests/fuzz/${n}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -print_funcs=0 \
      -artifact_prefix="$found/" "$found" "$here/tests/fuzz/corpus/$n" 2>&1 | tee "$log"; } 2>"$times"; then
    verdict=FAILED
  fi
  runs="$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$log" | tail -n 1)"
  total="$(sed -n 's/^stat::number_of_executed_units:[[:space:]]*//p' "$log" | tail -n 1)"
  read -r wall user sys <"$times" || true
  cpu="$(awk -v u="${user:-0}" -v s="${sys:-0}" 'BEGIN { printf "%.1f", u + s }')"
  # Below 1,000 runs per second on one core a target finds little in a run's time.
  if [ "$verdict" = FAILED ]; then
    failed=1
  elif [ "${runs:-0}" -lt "$min_rate" ]; then
    verdict="SLOW (under $min_rate runs/s)"
    slow=1
  fi
  summary+=("$(printf '%-26s %12s %8s %8s %10s  %s' "$n" "${total:-?}" "${wall:-?}" "$cpu" "${runs:-?}" "$verdict")")
done
echo
echo "== runs per second, ${seconds}s per target; cores allowed: $cores; load average $load_before (start), $(load) (end)"
printf '%-26s %12s %8s %8s %10s  %s\n' target runs seconds cpu-s runs/s "verdict (bar: $min_rate runs/s)"
printf '%s\n' "${summary[@]}"
if [ $failed -ne 0 ]; then exit 1; fi
if [ $slow -ne 0 ]; then exit 2; fi
exit 0
