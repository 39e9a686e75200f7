#!/usr/bin/env bash
# The real programs once: the operator prepares a room and the password, the server serves
# a moderator join on port 6991, and a second server refuses to start on the taken port.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
serv=$1 adm=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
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
echo "server program: all checks passed"
