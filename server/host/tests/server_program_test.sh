#!/usr/bin/env bash
# The real programs once: the operator prepares a room and the password, the server serves
# a moderator join on port 6991, a second server refuses to start on the taken port, and
# port 6992 (the web client's) is served, over HTTP or HTTPS, or said to be taken.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serv=$1 adm=$2
work=$(mktemp -d)
pid= holder=
cleanup() {
  for p in "$pid" "$holder"; do
    if [[ -n "$p" ]]; then
      kill "$p" 2>/dev/null || true
      wait "$p" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

"$adm" init >/dev/null
printf 'm0der8tr\n' | "$adm" passwd >/dev/null
[[ $(stat -c %a moderator.hash) == 600 ]] || fail "moderator.hash is not 0600"

"$serv" 2>server.err &
pid=$!
. "$here/../../testing/program_lib.sh"
wait_for_server server.err
reply=$(ask '+AllInZorim.nms+AllInZorim.dlg+boss+m0der8tr+')
[[ "$reply" == $'YP\r\n1\r\nboss\r' ]] || fail "moderator join got: $(printf %q "$reply")"
reply=$(ask '+AllInZorim.nms+AllInZorim.dlg+ann+guess+')
[[ "$reply" == $'Y\r\n2\r\nboss\r\nann\r' ]] || fail "member join got: $(printf %q "$reply")"
"$adm" rooms | grep -q 'AllInZorim: count 2, 2 listed' || fail "rooms does not list the joins"

# A second server in the same folder touches nothing and says why it stops.
before=$(cat dialogi/AllInZorim.nms dialogi/AllInZorim.nmss dialogi/ERRORS.txt | md5sum)
status=0
"$serv" 2>second.err || status=$?
[[ $status -ne 0 ]] || fail "a second server started in the same folder"
grep -q 'another zorimserv is using the chat directory' second.err ||
  fail "second server in the same folder said: $(cat second.err)"
[[ $(cat dialogi/AllInZorim.nms dialogi/AllInZorim.nmss dialogi/ERRORS.txt | md5sum) == "$before" ]] ||
  fail "the second server changed the room files"

# One in another folder finds the port taken.
mkdir other && cd other && "$adm" init >/dev/null
status=0
"$serv" 2>second.err || status=$?
[[ $status -ne 0 ]] || fail "a second server started on the taken port"
grep -qx 'Could not bind socket. Address and port are already in use.' second.err ||
  fail "second server said: $(cat second.err)"
cd ..
kill -0 "$pid" || fail "the first server died"
grep -q '^zorimserv: web client on http://.*:6992/$' server.err ||
  fail "the start-up lines do not name the web client: $(cat server.err)"
(exec 3<>/dev/tcp/127.0.0.1/6992) 2>/dev/null || fail "nothing listens on port 6992"

# A session outlives the server killed with SIGKILL: its token still posts under its name,
# and no one else can.
reply=$(ask $'\x1aclaim +AllInZorim.nms+AllInZorim.dlg+eve++')
token=$(printf '%s' "$reply" | grep -a $'^\x1azs ' | tr -d '\r' | cut -c5-)
[[ ${#token} == 32 ]] || fail "no token after the claimed join: $(printf %q "$reply")"
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
"$serv" --web-host chat.test --web-host talk.test 2>server.err &
pid=$!
wait_for_server server.err
ask $'\x1aas '"$token"' AllInZorim.nms+AllInZorim.dlg+eve:>> still eve' >/dev/null
ask 'AllInZorim.nms+AllInZorim.dlg+eve:>> an impostor' >/dev/null
reply=$(ask '?AllInZorim.nms+AllInZorim.dlg+')
[[ "$reply" == $'eve:>> still eve\r' ]] || fail "after kill -9 the room says: $(printf %q "$reply")"
# The names given with --web-host are served; others are not.
web_status() {  # the status of GET /api/rooms under the Host header $1
  exec 3<>/dev/tcp/127.0.0.1/6992
  printf 'GET /api/rooms HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n' "$1" >&3
  timeout 5 head -n1 <&3 | cut -d' ' -f2
  exec 3<&-
}
for host in chat.test:6992 talk.test:6992 other.test:6992; do
  wanted=200
  [[ $host == other.* ]] && wanted=421
  [[ $(web_status "$host") == "$wanted" ]] || fail "Host $host did not get $wanted"
done
kill "$pid" && wait "$pid" 2>/dev/null || true
pid=

# With port 6991 free and 6992 taken by another program, the server says so and stops;
# --no-web runs without it.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", 6992)); s.listen(1); print("up", flush=True); time.sleep(30)' > holder.out &
holder=$!
for _ in $(seq 100); do [[ -s holder.out ]] && break; sleep 0.05; done
status=0
"$serv" 2>web.err || status=$?
[[ $status -ne 0 ]] || fail "a server started with port 6992 taken"
grep -q 'cannot serve the web client on port 6992.*--no-web' web.err ||
  fail "with port 6992 taken the server said: $(cat web.err)"
"$serv" --no-web 2>server.err &
pid=$!
wait_for_server server.err
! grep -q 'web client' server.err || fail "--no-web still names the web client"
kill "$pid" "$holder" && wait "$pid" "$holder" 2>/dev/null || true
pid= holder=

# With a certificate and its key, the page and the API are served over HTTPS.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout web.key -out web.crt -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 2>/dev/null
"$serv" --web-cert web.crt --web-key web.key 2>server.err &
pid=$!
wait_for_server server.err
for _ in $(seq 100); do grep -q 'web client' server.err && break; sleep 0.05; done
grep -q '^zorimserv: web client on https://.*:6992/$' server.err ||
  fail "the start-up lines do not name the web client over HTTPS: $(cat server.err)"
rooms=$(/usr/bin/python3 -c '
import http.client, ssl
conn = http.client.HTTPSConnection("127.0.0.1", 6992, timeout=5,
                                   context=ssl.create_default_context(cafile="web.crt"))
conn.request("GET", "/api/rooms")
print(conn.getresponse().read().decode())') || fail "no HTTPS on port 6992"
[[ $rooms == '{"rooms":["AllInZorim"]}' ]] || fail "GET /api/rooms over HTTPS gave: $rooms"
! grep -q 'PRIVATE' server.err || fail "the start-up lines show the key"
echo "server program: all checks passed"
