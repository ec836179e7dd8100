#!/usr/bin/env bash
# Installs what is missing, builds what the demo runs, and starts the manager in the demo
# root against the bundled demo release service on loopback.
#
#   scripts/run-demo.sh [--fresh] [--slow-downloads[=BYTES_PER_SECOND]] [--no-manager-update]
#                       [manager switches...]
#
# A second run while the demo manager runs in the same root starts no services: it brings
# the running manager's window forward.
# The demo root (build/demo-root, or $ZARNU_DEMO_ROOT) survives a run: running the command
# again continues in it, as after a real restart when the manager asked for one (the
# RunOnce values run and the boot time moves on). --fresh starts with an empty root.
# --slow-downloads makes the release service send the package files slowly (default 100
# bytes a second: the demo packages are small), to try pausing, resuming and cancelling.
# The release service also offers a newer build of the manager, which replaces the demo
# root's program copy when the user updates; the next run starts from this build's program
# again. --no-manager-update leaves that offer out.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"

fresh=0
slow=""
args=()
for a in "$@"; do
  case "$a" in
    --fresh) fresh=1 ;;
    --offer-manager-update) export ZARNU_DEMO_OFFER_MANAGER=1 ;;
    --no-manager-update) export ZARNU_DEMO_OFFER_MANAGER=0 ;;
    --slow-downloads) slow=100 ;;
    --slow-downloads=*) slow="${a#--slow-downloads=}" ;;
    *) args+=("$a") ;;
  esac
done
if [ -n "$slow" ] && ! [[ "$slow" =~ ^[1-9][0-9]*$ ]]; then
  echo "--slow-downloads takes a number of bytes a second, not \"$slow\"" >&2
  exit 2
fi

"$here/scripts/setup.sh"
"$here/scripts/build.sh" zarnu_demo

export ZARNU_PLATFORM_ROOT="${ZARNU_DEMO_ROOT:-$build/demo-root}"
# A second run while the demo manager runs in this root leaves its services and its root
# alone: the manager is started again, finds the running one (its second-instance path)
# and brings that one's window forward.
running_manager="$ZARNU_PLATFORM_ROOT/program/Zarnu Software Manager.exe"
if { ls -l /proc/[0-9]*/exe 2>/dev/null || true; } | grep -qF -- "-> $running_manager"; then
  echo "The demo manager already runs in $ZARNU_PLATFORM_ROOT: its window comes forward."
  [ "$fresh" = 1 ] && echo "--fresh is left out: the demo root is in use." >&2
  export XDG_CACHE_HOME="$ZARNU_PLATFORM_ROOT/xdg/cache" XDG_DATA_HOME="$ZARNU_PLATFORM_ROOT/xdg/data" \
    XDG_CONFIG_HOME="$ZARNU_PLATFORM_ROOT/xdg/config"
  cd "$ZARNU_PLATFORM_ROOT/program"
  exec "$running_manager" "${args[@]}"
fi

if [ "$fresh" = 1 ] && [ -e "$ZARNU_PLATFORM_ROOT" ]; then
  # Only a folder this command made is removed.
  if [ ! -e "$ZARNU_PLATFORM_ROOT/.zarnu-demo-root" ]; then
    echo "$ZARNU_PLATFORM_ROOT is no demo root; it is left alone" >&2
    exit 2
  fi
  rm -rf "$ZARNU_PLATFORM_ROOT"
fi
mkdir -p "$ZARNU_PLATFORM_ROOT"
touch "$ZARNU_PLATFORM_ROOT/.zarnu-demo-root"
echo "Demo root: $ZARNU_PLATFORM_ROOT"
# GTK, WebKit and Mesa keep their files in the demo root, never in the home folder.
export XDG_CACHE_HOME="$ZARNU_PLATFORM_ROOT/xdg/cache" XDG_DATA_HOME="$ZARNU_PLATFORM_ROOT/xdg/data" \
  XDG_CONFIG_HOME="$ZARNU_PLATFORM_ROOT/xdg/config"
mkdir -p "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

# The stand-in Windows tools (powershell, ...) and the platform tools that the demo
# packages' installers call (zarnu-reg) in the demo root's tools folder.
tools="$ZARNU_PLATFORM_ROOT/tools"
mkdir -p "$tools"
cp -p "$build/stage/windows-tools/"* "$tools/" 2>/dev/null || true
cp -p "$build/stage/platform-tools/"* "$tools/" 2>/dev/null || true

# A restart the manager asked for in the last run happens now.
if [ "$(/usr/bin/python3 "$here/demo/restart-machine.py" "$tools")" = restarted ]; then
  echo "The restart asked for in the last run has been carried out."
fi

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# The demo release service, when this build has it.
if [ -x "$here/demo/start-services.sh" ]; then
  # shellcheck source=/dev/null
  . "$here/demo/start-services.sh"
fi

# Slow downloads: the release service's throttle rule for each package file.
if [ -n "$slow" ] && [ -n "${_demo_services:-}" ]; then
  (
    cd "$here/demo/release"
    sep="{"
    for f in pkg/*/*.exe; do
      printf '%s\n  "/%s": {"throttle_bps": %s}' "$sep" "$f" "$slow"
      sep=","
    done
    printf '\n}\n'
  ) >"$_demo_services/rules.json"
  echo "Package files are sent at $slow bytes a second."
elif [ -n "${_demo_services:-}" ]; then
  rm -f "$_demo_services/rules.json"
fi

journal="$ZARNU_PLATFORM_ROOT/journal.log"
journal_lines=$(wc -l 2>/dev/null <"$journal" || echo 0)
# Appends the update helper's journal lines written since the last look to "steps".
steps=""
read_helper_steps() {
  local new
  new="$(sed -n "$((journal_lines + 1)),\$p" "$journal" 2>/dev/null || true)"
  [ -n "$new" ] || return 0
  journal_lines=$((journal_lines + $(grep -c '' <<<"$new" || true)))
  steps="$steps$(grep '^jiv_update_helper	' <<<"$new" || true)
"
}
# The manager's logs written since the mark: whether it handed over to the update helper.
run_mark="$ZARNU_PLATFORM_ROOT/.demo-run-mark"
touch "$run_mark"
helper_invoked() {
  local log
  while IFS= read -r log; do
    grep -qs 'Self update: Saved application data' "$log" && return 0
  done < <(find "$ZARNU_PLATFORM_ROOT/c/Users" -name '*.log' -newer "$run_mark" 2>/dev/null)
  return 1
}
manager_runs() {
  { ls -l /proc/[0-9]*/exe 2>/dev/null || true; } | grep -qF -- "-> $demo_manager"
}

cd "${demo_program_dir:-$build/stage}"
status=0
if [ -n "${demo_manager:-}" ]; then
  "$demo_manager" "${args[@]}" || status=$?
else
  "./Zarnu Software Manager" "${args[@]}" || status=$?
fi

# The manager's own update: the update helper that the manager started before it exited
# replaces the program copy and starts the new version. The services stay up while that
# version runs (it ends through "Exit" in its tray menu).
while [ -n "${demo_manager:-}" ]; do
  steps=""
  read_helper_steps
  # The manager starts the helper just before it ends: on a busy machine the helper's first
  # line comes after that (at most half a minute is waited for it).
  if ! grep -q '^jiv_update_helper	-update' <<<"$steps" && helper_invoked; then
    for _ in $(seq 300); do
      grep -q '^jiv_update_helper	-update' <<<"$steps" && break
      sleep 0.1
      read_helper_steps
    done
  fi
  grep -q '^jiv_update_helper	-update' <<<"$steps" || break
  # It waits for the old process to end (at most a minute), then replaces the program.
  for _ in $(seq 900); do
    grep -qE '^jiv_update_helper	(started|error)' <<<"$steps" && break
    sleep 0.1
    read_helper_steps
  done
  grep -q '^jiv_update_helper	started' <<<"$steps" || break
  echo "The manager updated itself and runs again; the demo services stay up until it exits."
  touch "$run_mark"
  while manager_runs; do sleep 1; done
done
exit "$status"
