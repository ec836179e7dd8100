#!/usr/bin/env bash
# Formats C++ files as .clang-format describes the house style (clang-format 14).
#
#   scripts/format.sh                 every tracked .cpp and .h file
#   scripts/format.sh FILE...         only these
#   scripts/format.sh --changed       only the lines changed since the merge base with main
#                                     (what scripts/check-format.sh checks)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
formatter="$(command -v clang-format-14 || command -v clang-format || true)"
[ -n "$formatter" ] || { echo "format.sh: clang-format 14 is not installed (scripts/setup.sh)" >&2; exit 2; }

if [ "${1:-}" = "--changed" ]; then
  base="$(git merge-base HEAD "${ZARNU_FORMAT_BASE:-main}")"
  differ="$(command -v clang-format-diff-14 || command -v clang-format-diff)"
  git diff -U0 --no-color "$base" -- '*.cpp' '*.h' | "$differ" -p1 -i -binary "$formatter"
  exit 0
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
fi
[ ${#files[@]} -eq 0 ] || "$formatter" -i --style=file "${files[@]}"
