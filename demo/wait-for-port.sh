# Sourced by the try-scripts: waits for a server started in the background to write the
# port it listens on.
#   wait_for_port_file <port file> <what started> <its output file>
wait_for_port_file() {
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "$2 did not start; see $3" >&2
  exit 1
}
