#!/usr/bin/env bash
# Runs the chat server (port 6991), the least-work server (6992) and a web server serving
# the same one-line file over HTTP/1.0 (6993) side by side, loads them in alternation with
# the same load, so that whatever else the machine does falls on all alike, and prints the
# figures and their ratios; then the chat server alone under joins and leaves in a big room,
# and with 10,000 idle connections. On demand only; about ten minutes. Holds the shared
# build lock the whole time (the machine is shared; a benchmark is not run beside a build).
#   bench/run.sh            the comparison and the chat server's own figures
#   bench/run.sh costs      what a poll, a post and a join cost on the chat server alone
#   bench/run.sh history    a history poll against a plain poll on the chat server alone
#   bench/run.sh churn      only the chat server under joins and leaves in a big room
# BENCH_SECONDS sets the length of each run (default 5).
set -euo pipefail
if [[ -z ${ZORIM_BENCH_LOCKED:-} ]]; then
  exec env ZORIM_BENCH_LOCKED=1 flock /tmp/zorim-build.lock "$0" "$@"
fi
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-compare}
secs=${BENCH_SECONDS:-5}
zport=6991
bport=6992
nport=6993
big=10000  # members of the big room

scripts/bootstrap --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORIM_CLIENT=OFF >/dev/null
cmake --build build-bench --target zorimserv zorimadm baseline_server loadgen -- -j2 >/dev/null
bin=$top/build-bench
loadgen=$bin/bench/loadgen

work=$(mktemp -d)
chmod 755 "$work"
zpid= bpid= npid=
stop() {  # pid variable name
  local pid=${!1}
  if [[ -n "$pid" ]]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  printf -v "$1" '%s' ''
}
trap 'stop zpid; stop bpid; stop npid; rm -rf "$work"' EXIT

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "bench: no server on port $1" >&2
  exit 1
}

line='bob:>> hello from the chat server'

start_zorim() {  # a fresh chat directory, so every run starts alike
  stop zpid
  rm -rf "$work/srv" && mkdir -p "$work/srv"
  (cd "$work/srv" && "$bin/server/zorimadm" init AllInZorim Big Empty >/dev/null &&
     printf '%s\r\n' "$line" > dialogi/AllInZorim.dlg)
  (cd "$work/srv" && exec "$bin/server/zorimserv" 2>/dev/null) &
  zpid=$!
  wait_port "$zport"
}

fill_big_room() {  # the room "Big" with $big members, as if they had joined one by one
  printf '%d\r\n' "$big" > "$work/srv/dialogi/Big.nms"
  seq -f 'member%05g' 1 "$big" | sed 's/$/\r/' > "$work/srv/dialogi/Big.nmss"
}

start_baseline() {
  stop bpid
  "$bin/bench/baseline_server" "$bport" 2>/dev/null &
  bpid=$!
  wait_port "$bport"
}

start_nginx() {  # our own instance: own prefix, config and logs, loopback only
  stop npid
  local dir=$work/nginx
  mkdir -p "$dir/www" "$dir/logs" "$dir/tmp"
  printf '%s\r\n' "$line" > "$dir/www/x"
  cat > "$dir/nginx.conf" <<EOF
daemon off;
worker_processes auto;
user $(id -un) $(id -gn);
pid $dir/nginx.pid;
error_log $dir/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  default_type text/plain;
  server {
    listen 127.0.0.1:$nport;
    root $dir/www;
  }
}
EOF
  /usr/sbin/nginx -p "$dir/" -e "$dir/logs/error.log" -c "$dir/nginx.conf" 2>/dev/null &
  npid=$!
  wait_port "$nport"
}

port_of() {
  case $1 in zorim) echo "$zport" ;; baseline) echo "$bport" ;; nginx) echo "$nport" ;; esac
}
pids_of() {  # every process of the server: the web server's master and its workers
  case $1 in
    zorim) echo "$zpid" ;;
    baseline) echo "$bpid" ;;
    nginx) echo "$npid" $(ps -o pid= --ppid "$npid") ;;
  esac
}
http_of() { [[ $1 == nginx ]] && echo "--http /x" || true; }
load() {  # server, loadgen arguments...
  local s=$1
  shift
  # shellcheck disable=SC2046
  "$loadgen" "$@" --port "$(port_of "$s")" $(http_of "$s")
}
cpu_ticks() {  # utime + stime of all threads of the given processes
  local sum=0 p
  for p in "$@"; do
    sum=$((sum + $(awk '{ print $14 + $15 }' "/proc/$p/stat")))
  done
  echo "$sum"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
usec_per() {  # ticks, requests
  awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }'
}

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

echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, ${secs} s a run, $(git rev-parse --short HEAD)" >&2
if [[ $what != churn ]]; then  # churn: only the big room below
start_zorim
start_baseline
start_nginx
servers=(zorim baseline nginx)

# Server CPU time per poll, and per request at saturation: from the servers' own CPU time
# over the runs (all threads; the web server's master and workers), three runs each in
# alternation. The paced fleet is the desktops' load; the closed loop keeps 32 in flight.
declare -A pticks ppolls cticks creqs runs
for round in 1 2 3; do
  for s in "${servers[@]}"; do
    # shellcheck disable=SC2046
    before=$(cpu_ticks $(pids_of "$s"))
    out=$(load "$s" fleet --clients 10 --seconds "$secs")
    # shellcheck disable=SC2046
    after=$(cpu_ticks $(pids_of "$s"))
    echo "  $s fleet 10, round $round: $out cpu_ticks=$((after - before))" >&2
    pticks[$s]=$(( ${pticks[$s]:-0} + after - before ))
    ppolls[$s]=$(( ${ppolls[$s]:-0} + $(field polls "$out") ))
  done
  for s in "${servers[@]}"; do
    # shellcheck disable=SC2046
    before=$(cpu_ticks $(pids_of "$s"))
    out=$(load "$s" closed --conns 32 --seconds "$secs")
    # shellcheck disable=SC2046
    after=$(cpu_ticks $(pids_of "$s"))
    echo "  $s closed 32, round $round: $out cpu_ticks=$((after - before))" >&2
    runs[$s]+="$(field rps "$out") "
    cticks[$s]=$(( ${cticks[$s]:-0} + after - before ))
    creqs[$s]=$(( ${creqs[$s]:-0} + $(field requests "$out") ))
  done
done
declare -A pusec cusec rps
for s in "${servers[@]}"; do
  pusec[$s]=$(usec_per "${pticks[$s]}" "${ppolls[$s]}")
  cusec[$s]=$(usec_per "${cticks[$s]}" "${creqs[$s]}")
  # shellcheck disable=SC2086
  rps[$s]=$(median3 ${runs[$s]})
done

# System calls per poll at the paced fleet: strace counts every call of every thread (and
# of every worker process) over one run; the calls over the polls served.
declare -A calls
for s in "${servers[@]}"; do
  args=()
  for p in $(pids_of "$s"); do args+=(-p "$p"); done
  strace -c -f -qq -o "$work/strace-$s" "${args[@]}" &
  spid=$!
  sleep 1  # attached
  out=$(load "$s" fleet --clients 10 --seconds "$secs")
  kill -INT "$spid"
  wait "$spid" || true
  total=$(awk '$NF == "total" { print $4 }' "$work/strace-$s")
  calls[$s]=$(awk -v c="$total" -v n="$(field polls "$out")" 'BEGIN { printf "%.1f", c / n }')
  echo "  $s fleet 10 under strace: $out syscalls=$total" >&2
  sed 's/^/    /' "$work/strace-$s" | head -25 >&2
done

# Largest fleet polling every 10 ms with p99 under 10 ms. A step that misses gets one
# more try, for every server alike, so one unlucky run does not end the ladder.
declare -A fleet over
for k in 50 100 125 150 175 200 225 250 275 300 350 400 500 600 800 1000 1500 2000; do
  for s in "${servers[@]}"; do
    [[ -n "${over[$s]:-}" ]] && continue
    passed=
    for try in 1 2; do
      out=$(load "$s" fleet --clients "$k" --seconds "$secs")
      echo "  $s fleet $k (try $try): $out" >&2
      if less "$(field p99_ms "$out")" 10; then passed=yes; break; fi
    done
    if [[ -n $passed ]]; then fleet[$s]=$k; else over[$s]=yes; fi
  done
  [[ -n "${over[zorim]:-}" && -n "${over[baseline]:-}" && -n "${over[nginx]:-}" ]] && break
done
stop bpid
stop npid
fi

# The chat server alone: joins and leaves in a room of $big members. First one join at a
# time in an empty room and in the big one, then 4 peers joining and leaving back to back
# in each room, and in the big room with a fleet of 100 polling it and an over-long line
# sent every 100 ms meanwhile.
start_zorim
fill_big_room
refuse_idle=$("$loadgen" refuse --bytes 20000 --seconds 2 --port "$zport")
echo "  zorim over-long line, idle: $refuse_idle" >&2
declare -A single churn
for room in Empty Big; do
  single[$room]=$("$loadgen" closed --conns 1 --requests 200 --port "$zport" \
    --line "+$room.nms+$room.dlg+solo{n}++")
  echo "  zorim one join at a time, room $room: ${single[$room]}" >&2
done
for room in Empty Big; do
  churn[$room]=$("$loadgen" churn --peers 4 --room "$room" --seconds "$secs" --port "$zport")
  echo "  zorim 4 peers joining and leaving, room $room: ${churn[$room]}" >&2
done
"$loadgen" churn --peers 4 --room Big --seconds "$((secs + 2))" --port "$zport" \
  > "$work/churn-load" &
cpid=$!
sleep 1
"$loadgen" refuse --bytes 20000 --seconds "$secs" --port "$zport" > "$work/refuse-load" &
rpid=$!
under=$("$loadgen" fleet --clients 100 --seconds "$secs" --port "$zport" \
  --line '?Big.nms+Big.dlg+')
wait "$rpid"
wait "$cpid"
churn_load=$(cat "$work/churn-load")
refuse_load=$(cat "$work/refuse-load")
echo "  zorim fleet 100 polling room Big during the joins: $under" >&2
echo "  zorim 4 peers joining and leaving, room Big, meanwhile: $churn_load" >&2
echo "  zorim over-long line during the joins: $refuse_load" >&2
members=$(wc -l < "$work/srv/dialogi/Big.nmss")
count=$(tr -d '\r\n' < "$work/srv/dialogi/Big.nms")
echo "  room Big afterwards: count $count, list $members lines" >&2

if [[ $what != churn ]]; then
# 10000 idle connections held while 100 clients poll; the peak resident size of a fresh
# chat server over that run.
start_zorim
idle=$("$loadgen" fleet --clients 100 --idle 10000 --seconds "$secs" --port "$zport")
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$zpid/status")
echo "  zorim 10000 idle + fleet 100: $idle peak_rss_kib=$rss" >&2
fi

r() { ratio "$1" "${2:-0}"; }
if [[ $what != churn ]]; then
echo
printf '%-42s %10s %10s %10s %8s %8s  %s\n' '' zorimserv least-work nginx 'z/least' 'n/least' \
  'target (zorimserv)'
printf '%-42s %10s %10s %10s %8s %8s  %s\n' 'server CPU per poll, fleet 10 x 10 ms (us)' \
  "${pusec[zorim]}" "${pusec[baseline]}" "${pusec[nginx]}" \
  "$(r "${pusec[zorim]}" "${pusec[baseline]}")" "$(r "${pusec[nginx]}" "${pusec[baseline]}")" \
  '<= 1.2x least-work, < nginx'
printf '%-42s %10s %10s %10s %8s %8s  %s\n' 'server CPU per poll, saturated, 32 (us)' \
  "${cusec[zorim]}" "${cusec[baseline]}" "${cusec[nginx]}" \
  "$(r "${cusec[zorim]}" "${cusec[baseline]}")" "$(r "${cusec[nginx]}" "${cusec[baseline]}")" \
  '<= 1.2x least-work'
printf '%-42s %10s %10s %10s %8s %8s  %s\n' 'system calls per poll, fleet 10' \
  "${calls[zorim]}" "${calls[baseline]}" "${calls[nginx]}" \
  "$(r "${calls[zorim]}" "${calls[baseline]}")" "$(r "${calls[nginx]}" "${calls[baseline]}")" \
  '<= 8'
printf '%-42s %10s %10s %10s %8s %8s  %s\n' 'largest 10 ms fleet with p99 < 10 ms' \
  "${fleet[zorim]:-0}" "${fleet[baseline]:-0}" "${fleet[nginx]:-0}" \
  "$(r "${fleet[zorim]:-0}" "${fleet[baseline]:-0}")" \
  "$(r "${fleet[nginx]:-0}" "${fleet[baseline]:-0}")" '>= least-work'
printf '%-42s %10s %10s %10s %8s %8s\n' 'saturated throughput, median of 3 (rps)' \
  "${rps[zorim]}" "${rps[baseline]}" "${rps[nginx]}" \
  "$(r "${rps[zorim]}" "${rps[baseline]}")" "$(r "${rps[nginx]}" "${rps[baseline]}")"
fi
echo
echo "zorimserv, 4 peers joining and leaving back to back in a room of $big members:"
printf '  fleet of 100 polling that room: p50 %s ms, p99 %s ms (target < 10), %s polls, %s errors\n' \
  "$(field p50_ms "$under")" "$(field p99_ms "$under")" "$(field polls "$under")" \
  "$(field errors "$under")"
printf '  over-long line (20000 bytes) refused in: p50 %s ms, max %s ms (target < 10); idle: p50 %s ms, max %s ms\n' \
  "$(field p50_ms "$refuse_load")" "$(field max_ms "$refuse_load")" \
  "$(field p50_ms "$refuse_idle")" "$(field max_ms "$refuse_idle")"
printf '  join p50/p99 during that load: %s / %s ms (%s joins)\n' \
  "$(field join_p50_ms "$churn_load")" "$(field join_p99_ms "$churn_load")" \
  "$(field joins "$churn_load")"
printf '  one join at a time: empty room p50 %s ms, p99 %s ms; big room p50 %s ms, p99 %s ms (ratio %s)\n' \
  "$(field p50_ms "${single[Empty]}")" "$(field p99_ms "${single[Empty]}")" \
  "$(field p50_ms "${single[Big]}")" "$(field p99_ms "${single[Big]}")" \
  "$(r "$(field p50_ms "${single[Big]}")" "$(field p50_ms "${single[Empty]}")")"
printf '  4 peers alone: empty room join p50 %s ms, p99 %s ms; big room join p50 %s ms, p99 %s ms (ratio %s)\n' \
  "$(field join_p50_ms "${churn[Empty]}")" "$(field join_p99_ms "${churn[Empty]}")" \
  "$(field join_p50_ms "${churn[Big]}")" "$(field join_p99_ms "${churn[Big]}")" \
  "$(r "$(field join_p50_ms "${churn[Big]}")" "$(field join_p50_ms "${churn[Empty]}")")"
[[ $what == churn ]] && exit 0
printf '10000 idle + fleet 100: p99 %s ms (target < 10), peak RSS %s KiB (target < 65536), %s idle held\n' \
  "$(field p99_ms "$idle")" "$rss" "$(field idle "$idle")"
