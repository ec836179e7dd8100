#!/usr/bin/env bash
# Installs what is missing, builds what the tests need, and runs every test (GUI tests on a
# private Xvfb display). Arguments go to ctest (-R REGEX, -L LABEL...).
#
#   scripts/test.sh --sanitize [ctest arguments]
# builds the programs and their window and end-to-end tests under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/ (or $ZARNU_SANITIZE_BUILD_DIR) and runs those
# tests (labels gui and end-to-end); a finding fails its test with the report in its output,
# and any finding of any program during the run (the build's sanitizer-findings.txt) fails
# the run.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
targets=(all)
selection=()
findings=""
if [ "${1:-}" = "--sanitize" ]; then
  shift
  export ZARNU_BUILD_DIR="${ZARNU_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
  export ZARNU_CMAKE_ARGS="-DZARNU_SANITIZE=ON ${ZARNU_CMAKE_ARGS:-}"
  targets=(zarnu_window_and_end_to_end_tests)
  selection=(-L 'gui|end-to-end')
fi
build="${ZARNU_BUILD_DIR:-$here/build}"
[ ${#selection[@]} -eq 0 ] || findings="$build/sanitizer-findings.txt"

"$here/scripts/setup.sh"
"$here/scripts/build.sh" "${targets[@]}"

# Private X displays for the GUI tests, each with a window manager for focus and raising and
# a tray host for the tray icon. A window test takes one display for itself (ctest hands it
# out, see the resource file below). Two by default: two window tests of different folders
# run at once (those of one folder share the files beside their program, and the
# self-update tests end the managers there: tests/CMakeLists.txt gives them one lock).
# Each server picks a free display number itself and writes it back: two test runs on one
# machine never share a display.
displays=()
pids=()
cleanup() {
  # A display's server, panel or window manager may have ended already: under errexit a
  # failed kill here would end the run with 1 although every test passed.
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -f "${display_files[@]}" "${resources:-}"
  return 0
}
trap cleanup EXIT
display_files=()
for i in $(seq "${ZARNU_TEST_DISPLAYS:-2}"); do
  display_file="$(mktemp /tmp/zarnu-display.XXXXXX)"
  display_files+=("$display_file")
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  display_num="$(head -n 1 "$display_file")"
  [ -n "$display_num" ] || { echo "Xvfb did not start" >&2; exit 1; }
  displays+=("$display_num")
  # The tray host first, then the window manager once the host's panel is shown, and the
  # tests once the window manager has taken the panel in: openbox drops a window that asks
  # to be mapped while it is still starting (the panel, or a test's first window), and takes
  # in every window already shown when it starts.
  DISPLAY=":$display_num" trayer --edge top --align right --widthtype request --height 24 --SetDockType true \
    --transparent false >/dev/null 2>&1 & pids+=($!)
  panel=""
  for _ in $(seq 100); do
    panel="$( (DISPLAY=":$display_num" xwininfo -name panel 2>/dev/null || true) |
      awk '/IsViewable/ {shown = 1} /Window id:/ {id = $4} END {if (shown) print id}')"
    [ -n "$panel" ] && break
    sleep 0.1
  done
  DISPLAY=":$display_num" openbox >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 100); do
    DISPLAY=":$display_num" xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q "${panel:-no panel}" && break
    sleep 0.1
  done
done
export DISPLAY=":${displays[0]}"
resources="$(mktemp /tmp/zarnu-displays.XXXXXX)"
{
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
  sep=""
  for n in "${displays[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$n"; sep=", "; done
  printf ']}]}\n'
} >"$resources"

# Keep GTK and WebKit away from the real home folders.
export ZARNU_TEST_TMP="$(mktemp -d /tmp/zarnu-tests.XXXXXX)"
# Tests that run a step as another account need to walk down through this folder; it is
# shared by the tests running at once, so it is made searchable (not readable) once, here,
# instead of by each of them and back, which would take the right away from another's walk.
chmod 0711 "$ZARNU_TEST_TMP"
export XDG_CACHE_HOME="$ZARNU_TEST_TMP/cache" XDG_DATA_HOME="$ZARNU_TEST_TMP/data" XDG_CONFIG_HOME="$ZARNU_TEST_TMP/config"
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

cd "$build"
status=0
[ -z "$findings" ] || rm -f "$findings"
# Most tests wait on servers, children and windows more than they compute: twice as many
# as there are cores keep the cores busy.
ctest --output-on-failure --timeout 300 -j "${ZARNU_TEST_JOBS:-${ZARNU_JOBS:-$(( $(nproc) * 2 ))}}" --resource-spec-file "$resources" \
  "${selection[@]}" "$@" || status=$?
if [ -n "$findings" ] && [ -s "$findings" ]; then
  echo "Sanitizer findings during the run (program, pid and summary; the whole report went to that program's standard error):" >&2
  cat "$findings" >&2
  status=1
fi
# A process a test left behind may still write there while it goes: the run's verdict is
# the tests', not the clean-up's.
rm -rf "$ZARNU_TEST_TMP" 2>/dev/null || rm -rf "$ZARNU_TEST_TMP" 2>/dev/null || true
exit $status
