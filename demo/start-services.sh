#!/usr/bin/env bash
# Sourced by scripts/run-demo.sh after ZARNU_PLATFORM_ROOT is set: starts the demo
# release service on loopback over demo/release, the cloud connector and the cloud host,
# and points the demo root at them. Adds the services' pids to the caller's "pids" so
# that its cleanup stops them; sets demo_program_dir, the program tree the demo runs.

_demo_here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
_demo_services="$ZARNU_PLATFORM_ROOT/services/release"
mkdir -p "$_demo_services" "$ZARNU_PLATFORM_ROOT/nurv"
rm -f "$_demo_services/port"

# The build's part of the release content (the newer manager package and the catalogue
# that offers it) is served in front of demo/release, so that the manager offers its own
# update first; ZARNU_DEMO_OFFER_MANAGER=0 leaves it out and the demo shows its products at once.
_demo_contents=()
_demo_built="${build:-$_demo_here/build}/stage/demo-release"
[ "${ZARNU_DEMO_OFFER_MANAGER:-1}" != 0 ] && [ -d "$_demo_built" ] && _demo_contents+=(--content "$_demo_built")
_demo_contents+=(--content "$_demo_here/demo/release")

# The service signs the catalogue and the packages with the demo key the build made; the
# demo manager trusts its public key (settings below).
_demo_signing="${ZARNU_BUILD_DIR:-$_demo_here/build}/demo-signing"
/usr/bin/python3 "$_demo_here/outside/release-service/release_service.py" \
  "${_demo_contents[@]}" \
  --sign-key "$_demo_signing/demo-release.pem" --sign-key-id demo \
  --sign-serial "$(date +%s)" \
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

# The cloud: the connector stand-in writes its port into the demo user's roaming folder
# (ZarnuAppsCloudConnector/webserverport); with it runs the cloud host over HTTPS (token
# service and account pages) under a certificate made for it. The simulated user takes
# a moment in the connector's sign-in window and then signs in.
_demo_cloud="$ZARNU_PLATFORM_ROOT/services/cloud"
mkdir -p "$_demo_cloud"
rm -f "$_demo_cloud/ready" "$_demo_cloud/token-port"
printf '{"login_ui": {"delay_ms": 1500, "result": "yes"}, "signup_ui": {"delay_ms": 1500, "result": "yes"}}\n' \
  >"$_demo_cloud/state.json"
/usr/bin/python3 "$_demo_here/outside/cloud-connector/cloud_connector.py" \
  --ready-file "$_demo_cloud/ready" \
  --state "$_demo_cloud/state.json" \
  --log "$_demo_cloud/requests.jsonl" \
  --token-port-file "$_demo_cloud/token-port" \
  --make-cert "$_demo_cloud/cert" \
  >"$_demo_cloud/service.out" 2>&1 &
pids+=("$!")
for _ in $(seq 200); do
  [ -s "$_demo_cloud/ready" ] && [ -s "$_demo_cloud/token-port" ] && break
  sleep 0.1
done
if [ ! -s "$_demo_cloud/token-port" ]; then
  echo "The demo cloud did not start; see $_demo_cloud/service.out" >&2
  return 1
fi
_demo_cloud_host="127.0.0.1:$(tr -d '\r\n' <"$_demo_cloud/token-port")"
echo "Cloud connector on port $(tr -d '\r\n' <"$_demo_cloud/ready"), cloud host https://$_demo_cloud_host (request log $_demo_cloud/requests.jsonl)"

# The manager runs from a copy of the program tree in the demo root, installed there as
# "Zarnu Software Manager.exe" and registered as the installed manager (its version and
# InstallPath), so that its own update replaces that copy. Its settings file points the
# cloud and account hosts at the demo cloud and trusts its certificate.
demo_program_dir="$ZARNU_PLATFORM_ROOT/program"
demo_manager="$demo_program_dir/Zarnu Software Manager.exe"
# The root survives runs: the copy is brought up to this build's tree each time, also
# after the manager updated itself in an earlier run.
mkdir -p "$demo_program_dir"
_demo_stage="${ZARNU_BUILD_DIR:-$_demo_here/build}/stage"
cp -a --remove-destination "$_demo_stage/." "$demo_program_dir/"
cp -p --remove-destination "$_demo_stage/Zarnu Software Manager" "$demo_manager"
_demo_version="$(sed -n 's/^#define ZARNU_PRODUCT_VERSION "\([0-9.]*\)"$/\1/p' "$_demo_here/wxJIVUpdater/ProductVersion.cpp")"
_demo_key='HKLM\SOFTWARE\Brennholt\Zarnu Software Manager'
if ! "$_demo_stage/platform-tools/zarnu-reg" set "$_demo_key" InstallPath string "$demo_program_dir" ||
  ! "$_demo_stage/platform-tools/zarnu-reg" set "$_demo_key" version string "$_demo_version"; then
  echo "The demo manager could not be registered in the demo root" >&2
  return 1
fi
printf '{\n  "qivCloudHost": "%s",\n  "qivAccountHost": "%s",\n  "qivCACertificate": "%s",\n  "metadataSigningKeys": "demo=%s"\n}\n' \
  "$_demo_cloud_host" "$_demo_cloud_host" "$_demo_cloud/cert/cloud.pem" \
  "$(base64 -w0 "$_demo_signing/demo-release.pub.der")" >"$demo_program_dir/settings.json"

# The analytics companion that the usage choice belongs to is installed on the demo
# machine, so the choice can be changed in the settings, as the licence text says.
_demo_qorm="$ZARNU_PLATFORM_ROOT/companion/jivQORM"
mkdir -p "$_demo_qorm"
[ -e "$_demo_qorm/jivQORM.exe" ] || printf '#!/bin/sh\nexit 0\n' >"$_demo_qorm/jivQORM.exe"
"$_demo_stage/platform-tools/zarnu-reg" set 'HKLM\SOFTWARE\JIV\jivQORM' InstallPath string "$_demo_qorm" ||
  echo "The analytics companion could not be registered in the demo root" >&2
