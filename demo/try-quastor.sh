#!/usr/bin/env bash
# Runs the print-server query tool Quastor once against the stand-in print server on
# loopback and prints what it prints. Makes the server's certificate (openssl), starts the
# server with demo answers, puts a copy of the tool with its settings file
# ("Quastor.settings.json", demo credentials, the server's port and certificate) into
# build/demo-quastor, runs it there and stops the server again.
#   demo/try-quastor.sh
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZARNU_BUILD_DIR:-$here/build}"
. "$here/demo/wait-for-port.sh"

"$here/scripts/setup.sh"
"$here/scripts/build.sh" Quastor

work="$build/demo-quastor"
rm -rf "$work"
mkdir -p "$work"
cd "$work"

/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key \
  -out server.pem -days 2 -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  >openssl.out 2>&1

# Demo credentials only: a deployment puts its own into the settings file beside the tool.
user=demo-operator
password=$(/usr/bin/python3 -c 'import secrets; print(secrets.token_hex(32))')
key=$(/usr/bin/python3 -c 'import base64, os, urllib.parse; print(urllib.parse.quote(base64.b64encode(os.urandom(700)).decode(), safe=""))')

cat >config.json <<EOF
{
  "credentials": {"username": "$user", "password": "$password", "accessrights": "$key"},
  "properties": {"TovikVersion": "1.2.0.3", "ModelName": "\"Zarnu Press 7\"", "Manufacturer": "\"Acme\"",
                 "prettyname": "ZarnuDemo", "productid": "SBL-42", "MORVEXENABLEJDF": "YES"},
  "installable": [{"id": "StapleOpt", "value": "True"}, {"id": "FoldOpt", "value": "Booklet Maker"}],
  "features": {"duplex": "yes", "color": "no", "hdd": "yes"},
  "localizations": {"StapleOpt": "Stapler", "Booklet Maker|FoldOpt": "Booklet maker",
                    "duplex": "Two-sided", "hdd": "Hard disk"}
}
EOF

/usr/bin/python3 "$here/outside/print-server/print_server.py" --cert server.pem --key server.key \
  --config config.json --log requests.jsonl --port-file port --lifetime 120 >server.out 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
wait_for_port_file port "The print server" "$work/server.out"

cp -p "$build/stage/updater_lib/Win/Quastor" .
cat >Quastor.settings.json <<EOF
{"ipadress": "127.0.0.1", "port": $(cat port), "usrname": "$user", "passwrd": "$password",
 "keyval": "$key", "serverCertificate": "server.pem"}
EOF
chmod 600 Quastor.settings.json

echo "Print server: https://127.0.0.1:$(cat port) (request log $work/requests.jsonl)"
status=0
./Quastor || status=$?
echo
echo "Quastor ended with exit code $status."
if [ -s next_err.err ]; then
  echo "Its error file $work/next_err.err holds:"
  cat next_err.err
fi
exit $status
