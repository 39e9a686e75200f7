#!/usr/bin/env bash
# The programs' command lines: --help and --version print to standard output and exit 0,
# anything else is one line on standard error and a non-zero status, and none of them
# starts a server. Also: a moderator.hash that holds no hash, or HTTPS asked for with a
# certificate or key it cannot use, stops zorimserv before it listens. Usage: command_line_test.sh ZORIMSERV ZORIMADM VERSION [ZORIM]
set -euo pipefail
serv=$1 adm=$2 version=$3 client=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

programs=("$serv" "$adm")
[[ -n "$client" ]] && programs+=("$client")
for program in "${programs[@]}"; do
  name=$(basename "$program")
  for flag in --help --version; do
    # No display for the client: these must not need one.
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 10 "$program" "$flag" \
      >out.txt 2>err.txt || status=$?
    [[ $status -eq 0 ]] || fail "$name $flag exited $status: $(cat err.txt)"
    [[ ! -s err.txt ]] || fail "$name $flag wrote to standard error: $(cat err.txt)"
    [[ -s out.txt ]] || fail "$name $flag printed nothing"
  done
  [[ $(cat out.txt) == "$name $version" ]] || fail "$name --version said: $(cat out.txt)"
  for bad in --bogus -x extra; do
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY timeout 10 "$program" "$bad" >out.txt 2>err.txt || status=$?
    [[ $status -ne 0 && $status -ne 124 ]] || fail "$name $bad exited $status"
    [[ ! -s out.txt ]] || fail "$name $bad wrote to standard output"
    [[ $(wc -l <err.txt) -eq 1 ]] || fail "$name $bad: not one line: $(cat err.txt)"
    grep -q -- "'$bad'" err.txt || fail "$name $bad does not name the argument: $(cat err.txt)"
  done
done

# HTTPS is served as asked or not at all: a certificate without its key, a file that cannot
# be used, and the pair with --no-web stop zorimserv before it listens, in one line.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout web.key -out web.crt -subj /CN=localhost 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -keyout other.key -out other.crt -subj /CN=localhost 2>/dev/null
key_line=$(sed -n 2p web.key)
while IFS='|' read -r wanted args says; do
  status=0
  # shellcheck disable=SC2086
  timeout 10 "$serv" $args >out.txt 2>err.txt || status=$?
  [[ $status -eq $wanted ]] || fail "zorimserv $args exited $status: $(cat err.txt)"
  [[ $(wc -l <err.txt) -eq 1 ]] || fail "zorimserv $args: not one line: $(cat err.txt)"
  grep -qF -- "$says" err.txt || fail "zorimserv $args said: $(cat err.txt)"
  ! grep -qF -- "$key_line" err.txt || fail "zorimserv $args showed the key"
done <<'EOF'
2|--web-cert web.crt|--web-cert and --web-key go together
2|--web-key=web.key|--web-cert and --web-key go together
2|--no-web --web-cert web.crt --web-key web.key|which --no-web turns off
1|--web-cert missing.crt --web-key web.key|cannot read the web client's certificate missing.crt
1|--web-cert web.key --web-key web.key|certificate web.key holds no PEM certificate
1|--web-cert web.crt --web-key web.crt|private key web.crt holds no PEM private key
1|--web-cert web.crt --web-key other.key|private key other.key does not belong to the certificate web.crt
EOF
[[ ! -e dialogi ]] || fail "a command line made ./dialogi/"

"$adm" init >/dev/null
for bytes in 'not a hash\n' '$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$\n' '\n\n'; do
  printf "$bytes" >moderator.hash
  status=0
  timeout 10 "$serv" 2>err.txt || status=$?
  [[ $status -ne 0 && $status -ne 124 ]] || fail "zorimserv ran with moderator.hash '$bytes'"
  grep -q 'moderator.hash does not hold a moderator password hash' err.txt ||
    fail "zorimserv said about '$bytes': $(cat err.txt)"
  [[ $(wc -l <err.txt) -eq 1 ]] || fail "not one line: $(cat err.txt)"
done
echo "command lines: all checks passed"
