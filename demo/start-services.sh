#!/usr/bin/env bash
# Sourced by scripts/run-demo.sh after ZARNU_PLATFORM_ROOT is set: starts the demo
# release service on loopback over demo/release and points the demo root at it.
# Adds the service's pid to the caller's "pids" so that its cleanup stops it.

_demo_here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_demo_services="$ZARNU_PLATFORM_ROOT/services/release"
mkdir -p "$_demo_services" "$ZARNU_PLATFORM_ROOT/nurv"
rm -f "$_demo_services/port"

# The build's part of the release content (the newer manager package and the catalogue
# that offers it) is served in front of demo/release when it exists.
_demo_contents=()
_demo_built="${build:-$_demo_here/build}/stage/demo-release"
[ -d "$_demo_built" ] && _demo_contents+=(--content "$_demo_built")
_demo_contents+=(--content "$_demo_here/demo/release")

/usr/bin/python3 "$_demo_here/outside/release-service/release_service.py" \
  "${_demo_contents[@]}" \
  --port-file "$_demo_services/port" \
  --log "$_demo_services/requests.jsonl" \
  --rules "$_demo_services/rules.json" \
  --posts "$_demo_services/posts" \
  >"$_demo_services/service.out" 2>&1 &
pids+=("$!")

# Wait (at most 15 s) until it listens.
for _ in $(seq 150); do
  [ -s "$_demo_services/port" ] && break
  sleep 0.1
done
if [ ! -s "$_demo_services/port" ]; then
  echo "The demo release service did not start; see $_demo_services/service.out" >&2
  return 1
fi
ZARNU_RELEASE_SERVICE_URL="http://127.0.0.1:$(cat "$_demo_services/port")"
export ZARNU_RELEASE_SERVICE_URL
echo "Release service: $ZARNU_RELEASE_SERVICE_URL (request log $_demo_services/requests.jsonl)"

# The release-service library of the demo asks the service for its records.
printf '{\n  "service": "%s/nurv/records.json"\n}\n' "$ZARNU_RELEASE_SERVICE_URL" \
  >"$ZARNU_PLATFORM_ROOT/nurv/records.json"
