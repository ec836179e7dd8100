#!/usr/bin/env bash
# Fails when a line changed since the merge base with main (committed or not) differs from
# what .clang-format makes of it; prints the difference. Lines nobody changed are not
# looked at, so the rest of the tree may keep its older layout. scripts/format.sh --changed
# applies the format to exactly these lines.
#
#   scripts/check-format.sh            against main (ZARNU_FORMAT_BASE names another branch)
# Exit status: 0 formatted, 1 not formatted, 77 nothing to compare with (no git, no base).
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
formatter="$(command -v clang-format-14 || command -v clang-format || true)"
differ="$(command -v clang-format-diff-14 || command -v clang-format-diff || true)"
if [ -z "$formatter" ] || [ -z "$differ" ]; then
  echo "check-format.sh: clang-format 14 and clang-format-diff are needed (scripts/setup.sh)" >&2
  exit 77
fi
base="$(git merge-base HEAD "${ZARNU_FORMAT_BASE:-main}" 2>/dev/null)" || {
  echo "check-format.sh: no merge base with ${ZARNU_FORMAT_BASE:-main}: nothing to compare" >&2
  exit 77
}
changes="$(git diff -U0 --no-color "$base" -- '*.cpp' '*.h' | "$differ" -p1 -binary "$formatter")"
if [ -n "$changes" ]; then
  printf '%s\n' "$changes"
  echo "check-format.sh: the changed lines above do not follow .clang-format; scripts/format.sh --changed formats them" >&2
  exit 1
fi
echo "check-format.sh: the lines changed since $(git rev-parse --short "$base") follow .clang-format"
