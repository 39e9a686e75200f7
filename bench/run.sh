#!/usr/bin/env bash
# Runs the chat server (port 6991) and the baseline server (port 6992) side by side and
# loads them in alternation with the same load, so that whatever else the machine does
# falls on both alike; prints the figures and their ratios. On demand only; a few minutes.
#   bench/run.sh            poll throughput, largest fleet, idle connections with a fleet
#   bench/run.sh costs      what a poll, a post and a join cost on the chat server alone
#   bench/run.sh history    a history poll against a plain poll on the chat server alone
# BENCH_SECONDS sets the length of each run (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-compare}
secs=${BENCH_SECONDS:-5}
zport=6991
bport=6992

scripts/bootstrap
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORIM_CLIENT=OFF >/dev/null
cmake --build build-bench --target zorimserv zorimadm baseline_server loadgen >/dev/null
bin=$top/build-bench
loadgen=$bin/bench/loadgen

work=$(mktemp -d)
zpid= bpid=
stop() {  # pid variable name
  local pid=${!1}
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  printf -v "$1" '%s' ''
}
trap 'stop zpid; stop bpid; rm -rf "$work"' EXIT

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: no server on port $1" >&2
  exit 1
}

start_zorim() {  # a fresh chat directory, so every run starts alike
  stop zpid
  rm -rf "$work/srv" && mkdir -p "$work/srv"
  (cd "$work/srv" && "$bin/server/zorimadm" init >/dev/null &&
     printf 'bob:>> hello from the chat server\r\n' > dialogi/AllInZorim.dlg)
  (cd "$work/srv" && exec "$bin/server/zorimserv" 2>/dev/null) &
  zpid=$!
  wait_port "$zport"
}

start_baseline() {
  stop bpid
  "$bin/bench/baseline_server" "$bport" 2>/dev/null &
  bpid=$!
  wait_port "$bport"
}

port_of() { [[ $1 == zorim ]] && echo "$zport" || echo "$bport"; }
pid_of() { [[ $1 == zorim ]] && echo "$zpid" || echo "$bpid"; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

ulimit -n "$(ulimit -Hn)"

if [[ $what == costs ]]; then
  start_zorim
  for kind in poll post join; do
    case $kind in
      poll) args=(--seconds "$secs") ;;
      post) args=(--seconds "$secs" --line 'AllInZorim.nms+AllInZorim.dlg+bob:>> message {n}') ;;
      join) start_zorim  # a fresh room: each join lists every member so far
            args=(--requests 2000 --line '+AllInZorim.nms+AllInZorim.dlg+user{n}++') ;;
    esac
    out=$("$loadgen" closed --conns 8 "${args[@]}")
    printf '%-5s %s\n' "$kind" "$out"
  done
  exit 0
fi

if [[ $what == history ]]; then
  # 300 posts first, so that the history holds something; then plain polls and history
  # polls in alternation, three rounds each: closed loop, 32 in flight. The server's CPU
  # time per poll counts most. "after 299" brings one post, "after 290" ten, "after"
  # alone the header only.
  start_zorim
  "$loadgen" closed --conns 4 --requests 300 \
    --line 'AllInZorim.nms+AllInZorim.dlg+bob:>> message {n}' >/dev/null
  poll='?AllInZorim.nms+AllInZorim.dlg+'
  mark=$'\x1a'
  declare -A lines=([plain]="$poll" [header]="${poll}${mark}after"
                    [one]="${poll}${mark}after 299" [ten]="${poll}${mark}after 290")
  kinds=(plain header one ten)
  declare -A runs ticks requests
  for round in 1 2 3; do
    for k in "${kinds[@]}"; do
      before=$(cpu_ticks "$zpid")
      out=$("$loadgen" closed --conns 32 --seconds "$secs" --line "${lines[$k]}")
      after=$(cpu_ticks "$zpid")
      echo "  $k round $round: $out cpu_ticks=$((after - before))" >&2
      runs[$k]+="$(field rps "$out") "
      ticks[$k]=$(( ${ticks[$k]:-0} + after - before ))
      requests[$k]=$(( ${requests[$k]:-0} + $(field requests "$out") ))
    done
  done
  echo
  echo "poll kind    median rps   server CPU per poll"
  for k in "${kinds[@]}"; do
    # shellcheck disable=SC2086
    printf '%-10s  %10s   %7s us\n' "$k" "$(median3 ${runs[$k]})" \
      "$(awk -v t="${ticks[$k]}" -v n="${requests[$k]}" -v hz="$(getconf CLK_TCK)" \
         'BEGIN { printf "%.1f", t / hz * 1e6 / n }')"
  done
  exit 0
fi

start_zorim
start_baseline
servers=(zorim baseline)

# Poll throughput: three closed-loop runs each, in alternation; the median counts. The
# servers' own CPU time per request is the steadiest figure of the work each one does.
declare -A runs ticks requests
for round in 1 2 3; do
  for s in "${servers[@]}"; do
    before=$(cpu_ticks "$(pid_of "$s")")
    out=$("$loadgen" closed --conns 32 --seconds "$secs" --port "$(port_of "$s")")
    after=$(cpu_ticks "$(pid_of "$s")")
    echo "  $s closed loop $round: $out" >&2
    runs[$s]+="$(field rps "$out") "
    ticks[$s]=$(( ${ticks[$s]:-0} + after - before ))
    requests[$s]=$(( ${requests[$s]:-0} + $(field requests "$out") ))
  done
done
declare -A rps usec
for s in "${servers[@]}"; do
  # shellcheck disable=SC2086
  rps[$s]=$(median3 ${runs[$s]})
  usec[$s]=$(awk -v t="${ticks[$s]}" -v n="${requests[$s]}" -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "%.1f", t / hz * 1e6 / n }')
done

# Largest fleet polling every 10 ms with p99 under 10 ms. A step that misses gets one
# more try, for both servers alike, so one unlucky run does not end the ladder.
declare -A fleet over
for k in 50 100 125 150 175 200 225 250 275 300 350 400 500 600 800 1000 1500 2000; do
  for s in "${servers[@]}"; do
    [[ -n "${over[$s]:-}" ]] && continue
    passed=
    for try in 1 2; do
      out=$("$loadgen" fleet --clients "$k" --seconds "$secs" --port "$(port_of "$s")")
      echo "  $s fleet $k (try $try): $out" >&2
      if less "$(field p99_ms "$out")" 10; then passed=yes; break; fi
    done
    if [[ -n $passed ]]; then fleet[$s]=$k; else over[$s]=yes; fi
  done
  [[ -n "${over[zorim]:-}" && -n "${over[baseline]:-}" ]] && break
done

# 10000 idle connections held while 100 clients poll; the peak resident size of a fresh
# chat server over that run.
stop bpid
start_zorim
out=$("$loadgen" fleet --clients 100 --idle 10000 --seconds "$secs")
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$zpid/status")
echo "  zorim 10000 idle + fleet 100: $out peak_rss_kib=$rss" >&2

echo
echo "                          zorimserv    baseline   ratio  target"
printf 'poll throughput (rps)     %9s  %10s   %s   >= 0.85\n' "${rps[zorim]}" "${rps[baseline]}" \
  "$(ratio "${rps[zorim]}" "${rps[baseline]}")"
printf 'largest fleet, p99<10 ms  %9s  %10s   %s   >= 0.85\n' "${fleet[zorim]:-0}" \
  "${fleet[baseline]:-0}" "$(ratio "${fleet[zorim]:-0}" "${fleet[baseline]:-0}")"
printf 'server CPU per request    %7s us  %7s us   %s\n' "${usec[zorim]}" "${usec[baseline]}" \
  "$(ratio "${usec[baseline]}" "${usec[zorim]}")"
printf '10000 idle + fleet 100: p99 %s ms (target < 10), peak RSS %s KiB (target < 65536), %s idle held\n' \
  "$(field p99_ms "$out")" "$rss" "$(field idle "$out")"
