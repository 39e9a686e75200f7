#!/usr/bin/env bash
# The operator's path as the README tells it: root runs `zorimadm init` and `zorimadm
# passwd` in the server's folder, which belongs to the service's user; then zorimserv,
# started as that user, starts and serves a join ("Y") and the moderator's join ("YP").
# Needs root and port 6991. Usage: operator_path_test.sh ZORIMSERV ZORIMADM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ $(id -u) -ne 0 ]]; then
  echo "operator path: SKIPPED: needs root to act for another user"
  exit 77
fi
serv=$1 adm=$2
user=nobody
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
fail() { echo "FAIL: $*" >&2; exit 1; }

# The service's folder, and copies of the programs that its user may run.
mkdir "$work/bin" "$work/state"
cp "$serv" "$adm" "$work/bin/"
chmod 755 "$work" "$work/bin"
chown "$user:" "$work/state"
cd "$work/state"

"$work/bin/zorimadm" init Kitchen >/dev/null
printf 'm0der8tr\n' | "$work/bin/zorimadm" passwd >/dev/null
owner=$(id -u "$user")
while read -r path; do
  [[ $(stat -c %u "$path") == "$owner" ]] || fail "$path belongs to $(stat -c %U "$path")"
done < <(find dialogi moderator.hash)
[[ $(stat -c %a moderator.hash) == 600 ]] || fail "moderator.hash is not 0600"

setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups "$work/bin/zorimserv" \
  2>"$work/server.err" &
pid=$!
. "$here/../../testing/program_lib.sh"
wait_for_server "$work/server.err"
reply=$(ask '+Kitchen.nms+Kitchen.dlg+ann+guess+')
[[ "$reply" == $'Y\r\n1\r\nann\r' ]] || fail "member join got: $(printf %q "$reply")"
reply=$(ask '+Kitchen.nms+Kitchen.dlg+boss+m0der8tr+')
[[ "$reply" == $'YP\r\n2\r\nann\r\nboss\r' ]] || fail "moderator join got: $(printf %q "$reply")"

# The operator frees a name through the running server.
"$work/bin/zorimadm" leave Kitchen ann >/dev/null
"$work/bin/zorimadm" rooms | grep -q 'Kitchen: count 1, 1 listed' ||
  fail "leave did not free the name: $("$work/bin/zorimadm" rooms)"
echo "operator path: all checks passed"
