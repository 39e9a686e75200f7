#!/usr/bin/env bash
# The idle chat client's costs: CPU with held polls (zorimserv holds them) and with plain
# polls every 10 ms (as against a server that does not), beside the same polls in a bare Qt
# event loop (qt_poller) and a minimal blocking C poller doing the plain polls' work; then
# memory and open files over a long idle span and over a long outage (the server stopped
# while the client sits in its room). On demand only, 127.0.0.1 only.
#   bench/idle.sh [SECONDS]   length of the idle span and of the outage (default 600)
# COMPARE_SECONDS (default 20) sets each CPU run and ROUNDS (default 5) how many of each,
# SAMPLE_SECONDS (default 30) the spacing of the samples; BENCH_BUILD names an existing
# build folder to use instead of a Release one.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
secs=${1:-600}
compare=${COMPARE_SECONDS:-20}
rounds=${ROUNDS:-5}
sample=${SAMPLE_SECONDS:-30}
port=6991

scripts/bootstrap
build=${BENCH_BUILD:-build-bench-client}
if [[ -z ${BENCH_BUILD:-} ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORIM_CLIENT=ON >/dev/null
fi
cmake --build "$build" --target zorimserv zorimadm c_poller qt_poller idle_client >/dev/null
bin=$top/$build
export QT_QPA_PLATFORM=offscreen

work=$(mktemp -d)
spid= cpid=
stop() {  # pid variable name
  local pid=${!1}
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  printf -v "$1" '%s' ''
}
trap 'stop cpid; stop spid; rm -rf "$work"' EXIT

start_server() {
  stop spid
  rm -rf "$work/srv" && mkdir -p "$work/srv"
  (cd "$work/srv" && "$bin/server/zorimadm" init >/dev/null && : > dialogi/AllInZorim.dlg)
  (cd "$work/srv" && exec "$bin/server/zorimserv" 2>/dev/null) &
  spid=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "idle.sh: no server on port $port" >&2
  exit 1
}

client_dir() {
  rm -rf "$work/cli" && mkdir -p "$work/cli"
  printf '127.0.0.1\r\n' > "$work/cli/configip.txt"
}

echo "== CPU, $compare s each, $rounds rounds, alternating"
: > "$work/cpu"
keep() { tee -a "$work/cpu"; }  # the CPU lines, for the sums below
for round in $(seq "$rounds"); do
  start_server
  client_dir
  (cd "$work/cli" && "$bin/bench/idle_client" "$port" "$compare" "$compare") | tail -1 | keep
  start_server
  client_dir
  (cd "$work/cli" && "$bin/bench/idle_client" "$port" "$compare" "$compare" plain) | tail -1 | keep
  start_server
  "$bin/bench/qt_poller" "$port" "$compare" | keep
  start_server
  "$bin/bench/c_poller" "$port" "$compare" | keep
done
# A single run of a few hundred milliseconds of CPU moves by tens of percent with whatever
# else the machine does; the rounds' sums, and the median of the rounds' own ratios, do not.
awk '
  { for (i = 2; i <= NF; ++i) if ($i ~ /^cpu_s=/) { split($i, kv, "="); cpu = kv[2] } }
  /^idle_client\(plain\)/ { plain[++np] = cpu; sp += cpu }
  /^idle_client\(held\)/ { sh += cpu; ++nh }
  /^qt_poller/ { qt[++nq] = cpu; sq += cpu }
  /^c_poller/ { c[++nc] = cpu; sc += cpu }
  function median(a, n,   i, j, t) {
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    if (nc == 0 || sc == 0) exit
    for (i = 1; i <= nc; ++i) { rp[i] = plain[i] / c[i]; rq[i] = qt[i] / c[i] }
    printf "rounds=%d client_plain_over_c_poller=%.2f (median of rounds %.2f) qt_poller_over_c_poller=%.2f (median %.2f) client_held_cpu_pct=%.3f\n",
      nc, sp / sc, median(rp, nc), sq / sc, median(rq, nc), 100 * sh / (nh * secs)
  }' secs="$compare" "$work/cpu"

for phase in idle outage; do
  echo "== $phase, $secs s, a sample every $sample s"
  start_server
  client_dir
  (cd "$work/cli" && exec "$bin/bench/idle_client" "$port" "$secs" "$sample") > "$work/out" &
  cpid=$!
  for _ in $(seq 100); do
    grep -q logged_in "$work/out" && break
    sleep 0.1
  done
  [[ $phase == outage ]] && stop spid
  wait "$cpid" || true
  cpid=
  cat "$work/out"
done
