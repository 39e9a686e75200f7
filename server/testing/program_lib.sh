# program_lib.sh: what the shell tests of the real programs share. Source it; it expects a
# function `fail` and the server's PID in `pid`.

# Waits (5 s at most) until the server on port 6991 takes connections.
wait_for_server() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/6991) 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || fail "zorimserv stopped: $(cat "${1:-/dev/null}")"
    sleep 0.05
  done
  fail "zorimserv does not answer on port 6991"
}

# Sends one request line and prints everything the server sends back before it closes.
ask() {
  exec 3<>/dev/tcp/127.0.0.1/6991
  printf '%s\r\n' "$1" >&3
  cat <&3
  exec 3<&-
}
