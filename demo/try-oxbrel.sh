#!/usr/bin/env bash
# Tries the crash report sender Oxbrel from the crash to the report server. Starts the FTP
# stand-in on loopback with the upload account of the sender's built-in document, puts a
# copy of Oxbrel with its settings file ("Oxbrel.settings.json", "ftpServer" pointing at that
# server) into build/demo-oxbrel, and runs a small program that loads the crash-handler
# library and crashes. The library starts Oxbrel, whose window asks to send the report:
# "OK" with "Send Report to Zarnu" ticked uploads it, and the script then lists what arrived
# on the server.
#   demo/try-oxbrel.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"
"$here/scripts/build.sh" Oxbrel oxbrelhook oxbrel_crasher

work="$build/demo-oxbrel"
rm -rf "$work"
mkdir -p "$work/server/crashdumps" "$work/dumps" "$work/tmp/tmp"
cd "$work"

# The account the built-in upload document names; the server takes it for the demo.
account=$(/usr/bin/python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(d["user"] + ":" + d["password"])' \
  "$here/Oxbrel/resources/documents/ftpinfo.json")
/usr/bin/python3 "$here/outside/ftp-server/ftp_server.py" --port-file port --log ftp.jsonl \
  --account "$account:$work/server" >server.out 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s port ] && break
  sleep 0.1
done
if [ ! -s port ]; then
  echo "The FTP server did not start; see $work/server.out" >&2
  exit 1
fi

cp -p "$build/stage/Oxbrel" .
printf '{"ftpServer": "127.0.0.1:%s"}\n' "$(cat port)" >Oxbrel.settings.json

# The crashing program's own platform root: its log folder, which the report takes along.
export ZARNU_PLATFORM_ROOT="$work/root"
logs="$ZARNU_PLATFORM_ROOT/c/ProgramData/Zarnu/CrashTest/Logs"
mkdir -p "$logs"
echo "$(date -u +%FT%TZ) the crash test program starts" >"$logs/crashtest.log"
# The sender's data files lie beside the temporary folder.
export TMPDIR="$work/tmp/tmp"

echo "FTP server: ftp://127.0.0.1:$(cat port) (folder $work/server)"
echo "The crash test program crashes now; Oxbrel's window asks to send the report"
echo "(\"OK\" with \"Send Report to Zarnu\" ticked sends it)."
# (The subshell keeps the shell's own "Segmentation fault" notice off the screen.)
crashed=0
(OXBRELHOOK_SENDER="$work/Oxbrel" OXBRELHOOK_MODE=normal_mode OXBRELHOOK_DUMP_DIR="$work/dumps" \
  "$build/tests/oxbrel/oxbrel-crasher" "$build/stage/updater_lib/Win/oxbrelkit/oxbrelhook.dll" segv \
  >crasher.out 2>&1; exit $?) 2>/dev/null || crashed=$?
echo "The crash test program ended with exit status $crashed (128 + SIGSEGV is the crash)."

# The sender runs on its own. It keeps its data files beside the temporary folder while it
# runs and takes them with it when it ends.
running() { [ -n "$(find tmp -maxdepth 1 -type f)" ]; }
for _ in $(seq 300); do
  running && break
  sleep 0.1
done
if ! running; then
  echo "Oxbrel did not start; see $work/crasher.out and the journal in $ZARNU_PLATFORM_ROOT." >&2
  exit 1
fi
echo "Waiting for Oxbrel's window to be answered ..."
for _ in $(seq 6000); do
  running || break
  sleep 0.1
done
if running; then
  echo "Oxbrel still runs after ten minutes; its dump stays in $work/dumps." >&2
  exit 1
fi

arrived=$(cd server && find crashdumps -type f | sort)
if [ -z "$arrived" ]; then
  echo "No report arrived (not sent?). The server's log: $work/ftp.jsonl"
  exit 0
fi
echo "The report arrived on the FTP server in $work/server:"
echo "$arrived" | sed 's/^/  /'
