#!/usr/bin/env bash
# Runs the chat server and the baseline server in turn under the same load and prints
# the figures and their ratios. On demand only; takes a few minutes.
#   bench/run.sh            poll throughput, largest fleet, idle connections with a fleet
#   bench/run.sh costs      what a poll, a post and a join cost on the chat server alone
# BENCH_SECONDS sets the length of each run (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-compare}
secs=${BENCH_SECONDS:-5}
port=6991

scripts/bootstrap
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORIM_CLIENT=OFF >/dev/null
cmake --build build-bench --target zorimserv zorimadm baseline_server loadgen >/dev/null
bin=$top/build-bench
loadgen=$bin/bench/loadgen

work=$(mktemp -d)
pid=
stop_server() {
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=
}
trap 'stop_server; rm -rf "$work"' EXIT

start_server() {  # zorim | baseline
  stop_server
  if [[ $1 == zorim ]]; then
    rm -rf "$work/srv" && mkdir -p "$work/srv"
    (cd "$work/srv" && "$bin/server/zorimadm" init >/dev/null &&
       printf 'bob:>> hello from the chat server\r\n' > dialogi/AllInZorim.dlg)
    (cd "$work/srv" && exec "$bin/server/zorimserv" 2>/dev/null) &
  else
    "$bin/bench/baseline_server" "$port" 2>/dev/null &
  fi
  pid=$!
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: server did not start" >&2
  exit 1
}

field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
# Real numbers compared by awk: is $1 < $2?
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

throughput() {  # closed-loop polls
  local out
  out=$("$loadgen" closed --conns 32 --seconds "$secs")
  echo "  closed loop, 32 in flight: $out" >&2
  field rps "$out"
}

largest_fleet() {  # largest K polling every 10 ms with p99 under 10 ms
  local best=0 out p99
  for k in 50 100 125 150 175 200 225 250 275 300 350 400 500 600 800 1000 1500 2000; do
    out=$("$loadgen" fleet --clients "$k" --seconds "$secs")
    p99=$(field p99_ms "$out")
    echo "  fleet $k: $out" >&2
    if less "$p99" 10; then best=$k; else break; fi
  done
  echo "$best"
}

idle_with_fleet() {  # 10000 idle connections while 100 clients poll; server's peak RSS
  local out rss
  out=$("$loadgen" fleet --clients 100 --idle 10000 --seconds "$secs")
  rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  echo "  10000 idle + fleet 100: $out peak_rss_kib=$rss" >&2
  echo "$(field p99_ms "$out") $rss $(field idle "$out")"
}

ulimit -n "$(ulimit -Hn)"

if [[ $what == costs ]]; then
  start_server zorim
  for kind in poll post join; do
    case $kind in
      poll) args=(--seconds "$secs") ;;
      post) args=(--seconds "$secs" --line 'AllInZorim.nms+AllInZorim.dlg+bob:>> message {n}') ;;
      join) start_server zorim  # a fresh room: each join lists every member so far
            args=(--requests 2000 --line '+AllInZorim.nms+AllInZorim.dlg+user{n}++') ;;
    esac
    out=$("$loadgen" closed --conns 8 "${args[@]}")
    printf '%-5s %s\n' "$kind" "$out"
  done
  exit 0
fi

declare -A rps fleet idle_p99 idle_rss idle_open
for server in baseline zorim; do
  echo "$server:" >&2
  start_server "$server"
  rps[$server]=$(throughput)
  start_server "$server"
  fleet[$server]=$(largest_fleet)
  start_server "$server"
  read -r idle_p99[$server] idle_rss[$server] idle_open[$server] < <(idle_with_fleet)
done
stop_server

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo
echo "                       zorimserv    baseline   ratio  target"
printf 'poll throughput (rps)  %9s  %10s   %s   >= 0.85\n' "${rps[zorim]}" "${rps[baseline]}" \
  "$(ratio "${rps[zorim]}" "${rps[baseline]}")"
printf 'largest fleet, p99<10  %9s  %10s   %s   >= 0.85\n' "${fleet[zorim]}" "${fleet[baseline]}" \
  "$(ratio "${fleet[zorim]}" "${fleet[baseline]}")"
printf '10000 idle + fleet 100: p99 %s ms (target < 10), peak RSS %s KiB (target < 65536), %s idle held\n' \
  "${idle_p99[zorim]}" "${idle_rss[zorim]}" "${idle_open[zorim]}"
