#!/usr/bin/env bash
# Runs the chat server (port 6991), the least-work server (7992) and a web server serving
# the same one-line file over HTTP/1.0 (7993) side by side, loads them in alternation with
# the same load, so that whatever else the machine does falls on all alike, and prints the
# figures and their ratios; then the chat server alone under joins and leaves in a big room,
# and with 10,000 idle connections. On demand only; about ten minutes. Holds the shared
# build lock the whole time (the machine is shared; a benchmark is not run beside a build).
#   bench/run.sh            the comparison and the chat server's own figures
#   bench/run.sh costs      what a poll, a post and a join cost on the chat server alone
#   bench/run.sh history    a history poll against a plain poll on the chat server alone
#   bench/run.sh churn      only the chat server under joins and leaves in a big room
#   bench/run.sh push       held polls: 1,000 and 10,000 desktops told of each post (below)
#   bench/run.sh web        held polls of 1,000 web sessions beside 1,000 desktops (below)
#   bench/run.sh sessions   1,000 web and 1,000 desktop sessions holding polls through a
#                           server killed (SIGKILL, then SIGTERM) and started again (below)
#   bench/run.sh flood      16,000 idle connections to the web port beside 10 desktops polling
#   bench/run.sh writer     a post's way to held desktops beside 200 plain desktops, with
#                           the writer at its own priority and at the I/O threads'
#   bench/run.sh entering   people entering a room (web and desktop) beside 1,000 desktops
#                           holding polls on it, and the same desktops without them (below)
# BENCH_SECONDS sets the length of each run (default 5). CPU time is the scheduler's own
# account (the first field of /proc/PID/task/*/schedstat, in nanoseconds, all threads).
set -euo pipefail
if [[ -z ${ZORIM_BENCH_LOCKED:-} ]]; then
  exec env ZORIM_BENCH_LOCKED=1 flock /tmp/zorim-build.lock "$0" "$@"
fi
cd "$(dirname "$0")/.."
top=$PWD
what=${1:-compare}
secs=${BENCH_SECONDS:-5}
zport=6991
bport=7992
nport=7993
big=10000  # members of the big room

scripts/bootstrap --bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORIM_CLIENT=OFF >/dev/null
cmake --build build-bench --target zorimserv zorimadm baseline_server loadgen pushload webload \
  sessionload enterload -- -j2 >/dev/null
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

fresh_chat_dir() {  # so every run starts alike
  rm -rf "$work/srv" && mkdir -p "$work/srv"
  (cd "$work/srv" && "$bin/server/zorimadm" init AllInZorim Big Empty >/dev/null &&
     printf '%s\r\n' "$line" > dialogi/AllInZorim.dlg)
}

start_zorim() {
  stop zpid
  fresh_chat_dir
  (cd "$work/srv" && exec "$bin/server/zorimserv" 2>>"$work/zorimserv.log") &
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
cpu_ns() {  # the scheduler's CPU time of all threads of the given processes, nanoseconds
  local p
  # A thread that ends between the listing and the read is no longer counted.
  for p in "$@"; do cat "/proc/$p/task/"*/schedstat 2>/dev/null || true; done |
    awk '{ sum += $1 } END { printf "%.0f", sum }'
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2"; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
usec_per() {  # nanoseconds, requests
  awk -v t="$1" -v n="$2" 'BEGIN { printf "%.1f", (n > 0 ? t / 1e3 / n : 0) }'
}

# Open files for the servers and load generators started from here: 10,000 held polls and
# as many reconnections after a post on each side, or 10,000 idle connections. The hard
# limit is raised too where that is allowed.
hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < 65536)); then ulimit -Hn 65536 2>/dev/null || true; fi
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
  declare -A runs ns requests
  for round in 1 2 3; do
    for k in "${kinds[@]}"; do
      before=$(cpu_ns "$zpid")
      out=$("$loadgen" closed --conns 32 --seconds "$secs" --line "${lines[$k]}")
      after=$(cpu_ns "$zpid")
      echo "  $k round $round: $out cpu_ns=$((after - before))" >&2
      runs[$k]+="$(field rps "$out") "
      ns[$k]=$(( ${ns[$k]:-0} + after - before ))
      requests[$k]=$(( ${requests[$k]:-0} + $(field requests "$out") ))
    done
  done
  echo
  echo "poll kind    median rps   server CPU per poll"
  for k in "${kinds[@]}"; do
    # shellcheck disable=SC2086
    printf '%-10s  %10s   %7s us\n' "$k" "$(median3 ${runs[$k]})" \
      "$(usec_per "${ns[$k]}" "${requests[$k]}")"
  done
  exit 0
fi

if [[ $what == push ]]; then
  # Held polls. For each K, a fresh chat server and bench/PushLoad.cpp: K desktops hold a
  # poll on AllInZorim and ask again the moment a post reaches them while one post a second
  # is made; then the K held and nothing posted; then the same K polling plainly every
  # 10 ms. First the yardstick for what a delivered post costs: the least-work server's
  # CPU time per plain poll under the paced fleet of 10, as in the comparison (and the chat
  # server's beside it), three runs each in alternation.
  # PUSH_KS (default "1000 10000"), PUSH_POSTS (20), PUSH_IDLE_SECONDS (20) and
  # PUSH_PLAIN_SECONDS (10) shorten it for a trial.
  read -ra ks <<<"${PUSH_KS:-1000 10000}"
  posts=${PUSH_POSTS:-20}
  idle_s=${PUSH_IDLE_SECONDS:-20}
  plain_s=${PUSH_PLAIN_SECONDS:-10}
  most=$(printf '%s\n' "${ks[@]}" | sort -n | tail -1)
  # The server lets held polls take all descriptors but an eighth (at least 256); the load
  # generator needs one per desktop.
  if (($(ulimit -n) < most * 8 / 7 + 1024)); then
    echo "bench: $most desktops need more open files than the limit $(ulimit -n)" >&2
    exit 1
  fi
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, push: desktops ${ks[*]}," \
    "$posts posts 1 s apart, ${idle_s} s idle, ${plain_s} s plain, ${secs} s a yardstick run," \
    "$(git rev-parse --short HEAD), open files $(ulimit -n)" >&2
  echo "bench: somaxconn $(cat /proc/sys/net/core/somaxconn)," \
    "tcp_max_syn_backlog $(cat /proc/sys/net/ipv4/tcp_max_syn_backlog)," \
    "ip_local_port_range $(tr '\t' ' ' < /proc/sys/net/ipv4/ip_local_port_range)" >&2
  start_zorim
  start_baseline
  declare -A yns ypolls
  for round in 1 2 3; do
    for s in baseline zorim; do
      before=$(cpu_ns "$(pids_of "$s")")
      out=$(load "$s" fleet --clients 10 --seconds "$secs")
      after=$(cpu_ns "$(pids_of "$s")")
      echo "  $s fleet 10, round $round: $out cpu_ns=$((after - before))" >&2
      yns[$s]=$(( ${yns[$s]:-0} + after - before ))
      ypolls[$s]=$(( ${ypolls[$s]:-0} + $(field polls "$out") ))
    done
  done
  stop bpid
  least=$(usec_per "${yns[baseline]}" "${ypolls[baseline]}")
  zplain=$(usec_per "${yns[zorim]}" "${ypolls[zorim]}")
  declare -A res
  for k in "${ks[@]}"; do
    start_zorim
    echo "  zorim push, $k desktops:" >&2
    status=0
    res[$k]=$("$bin/bench/pushload" --desktops "$k" --server-pid "$zpid" --port "$zport" \
      --posts "$posts" --idle-seconds "$idle_s" --plain-seconds "$plain_s") || status=$?
    sed 's/^/    /' <<<"${res[$k]}" >&2
    if ! kill -0 "$zpid" 2>/dev/null; then echo "  zorimserv is gone after $k desktops" >&2; fi
    ((status == 0)) || echo "  pushload exited with status $status" >&2
  done
  stop zpid
  if [[ -s $work/zorimserv.log ]]; then
    echo "  zorimserv said:" >&2
    sed 's/^/    /' "$work/zorimserv.log" >&2
  fi

  row() {  # label, then a format applied to each K's result by the function given
    local label=$1 fn=$2 k line
    line=$(printf '%-50s' "$label")
    for k in "${ks[@]}"; do line+=$(printf ' | %22s' "$("$fn" "${res[$k]}")"); done
    echo "$line"
  }
  f() { field "$1" "$2"; }
  lat() { echo "$(f p50_ms "$1") / $(f p99_ms "$1") / $(f max_ms "$1")"; }
  slow() { echo "$(f over_100ms "$1") / $(f over_1s "$1")"; }
  first() { echo "$(f first_p50_ms "$1") / $(f first_max_ms "$1")"; }
  pairs() { echo "$(f delivered "$1") of $(f expected "$1")"; }
  lostdup() { echo "$(f lost "$1") / $(f doubled "$1") / $(f out_of_order "$1")"; }
  perdeliv() { f cpu_us_per_delivered "$1"; }
  yard() { echo "$least"; }
  rat() { ratio "$(f cpu_us_per_delivered "$1")" "$least"; }
  pushshare() { echo "$(f push_server_share_pct "$1") (pushload $(f push_loadgen_share_pct "$1"))"; }
  idleshare() { echo "$(f idle_share_pct "$1") ($(f idle_server_cpu_ms "$1") ms)"; }
  rss() {
    awk -v r="$(f rss_kib "$1")" -v h="$(f hwm_kib "$1")" \
      'BEGIN { printf "%.1f MiB (peak %.1f)", r / 1024, h / 1024 }'
  }
  held() { echo "$(f held "$1"), $(f server_fds "$1") fds"; }
  prate() {
    awk -v r="$(f plain_rps "$1")" -v c="$(f plain_per_client_s "$1")" \
      'BEGIN { printf "%d/s, %.1f per client", r, c }'
  }
  pwant() { echo "$(($(f desktops "$1") * 100))/s"; }
  plat() { echo "$(f plain_p50_ms "$1") / $(f plain_p99_ms "$1") ms"; }
  pshare() { echo "$(f plain_server_share_pct "$1") (pushload $(f plain_loadgen_share_pct "$1"))"; }
  pcost() { f plain_cpu_us_per_poll "$1"; }
  drops() {
    echo "$(f push_listen_overflows "$1")/$(f push_listen_drops "$1")/$(f push_syn_retrans "$1")"
  }
  pdrops() {
    echo "$(f plain_listen_overflows "$1")/$(f plain_listen_drops "$1")/$(f plain_syn_retrans "$1")"
  }
  errs() {
    echo "$(f errors "$1") / $(f empty_replies "$1") / $(f malformed "$1") / $(f idle_replies "$1")"
  }
  echo
  header=$(printf '%-50s' 'measure')
  for k in "${ks[@]}"; do header+=$(printf ' | %22s' "K=$k"); done
  echo "$header"
  row "delivery p50 / p99 / max (ms)" lat
  row "deliveries over 100 ms / over 1 s" slow
  row "(desktop, post) pairs delivered" pairs
  row "lost / shown twice / out of order" lostdup
  row "server CPU per delivered message (us)" perdeliv
  row "least-work server CPU per plain poll (us)" yard
  row "per delivered message / least-work per poll" rat
  row "server CPU while pushing (% of a core)" pushshare
  row "server CPU, K held, ${idle_s} s idle (% of a core)" idleshare
  row "server RSS with K held (VmRSS)" rss
  row "held at the end of the idle phase" held
  row "plain polls every 10 ms: wanted" pwant
  row "plain polls every 10 ms: made" prate
  row "plain polls: p50 / p99" plat
  row "plain polls: server CPU (% of a core)" pshare
  row "plain polls: server CPU per poll (us)" pcost
  row "push: listen overflows/drops/SYN retransmits" drops
  row "plain: listen overflows/drops/SYN retransmits" pdrops
  row "push errors / empty / malformed; idle replies" errs
  echo
  echo "zorimserv CPU per plain poll at the paced fleet of 10: $zplain us (least-work: $least us)"
  exit 0
fi

if [[ $what == flood ]]; then
  # The web port flooded: FLOOD_IDLE (16,000) connections opened to 6992 and left idle for
  # FLOOD_SECONDS (20) while a fleet of 10 desktops polls 6991 every 10 ms, on a fresh server
  # started under each open-files limit of FLOOD_LIMITS ("4096 65536"); then a web login.
  read -ra limits <<<"${FLOOD_LIMITS:-4096 65536}"
  idle=${FLOOD_IDLE:-16000}
  flood_s=${FLOOD_SECONDS:-20}
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, flood: $idle idle connections to 6992," \
    "a fleet of 10 on 6991 for ${flood_s} s, server limits ${limits[*]}, $(git rev-parse --short HEAD)," \
    "load generator's open files $(ulimit -n)" >&2
  echo "server open-files limit | fleet polls | p50 / p99 / max (ms) | over 10 ms | web login after"
  for limit in "${limits[@]}"; do
    if [[ $(ulimit -Hn) != unlimited ]] && ((limit > $(ulimit -Hn))); then
      echo "  limit $limit is above this shell's hard limit $(ulimit -Hn): $(ulimit -Hn) instead" >&2
      limit=$(ulimit -Hn)
    fi
    stop zpid
    rm -rf "$work/srv" && mkdir -p "$work/srv"
    (cd "$work/srv" && "$bin/server/zorimadm" init AllInZorim >/dev/null &&
       printf '%s\r\n' "$line" > dialogi/AllInZorim.dlg)
    (ulimit -n "$limit" && cd "$work/srv" && exec "$bin/server/zorimserv" 2>>"$work/zorimserv.log") &
    zpid=$!
    wait_port "$zport"
    out=$(load zorim fleet --clients 10 --seconds "$flood_s" --idle "$idle" --idle-port 6992)
    body='{"name":"flood-check","password":"","room":"AllInZorim"}'
    login=$(exec 3<>/dev/tcp/127.0.0.1/6992 &&
      printf 'POST /api/join HTTP/1.1\r\nHost: 127.0.0.1:6992\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
        "${#body}" "$body" >&3 && timeout 5 head -1 <&3 | tr -d '\r') || login="no answer"
    echo "  limit $limit: $out; login: $login" >&2
    echo "$limit | $(field polls "$out") | $(field p50_ms "$out") / $(field p99_ms "$out") /" \
      "$(field max_ms "$out") | $(field slow_share "$out") | $login"
    stop zpid
  done
  if [[ -s $work/zorimserv.log ]]; then
    echo "  zorimserv said:" >&2
    sed 's/^/    /' "$work/zorimserv.log" | sort | uniq -c >&2
  fi
  exit 0
fi

if [[ $what == writer ]]; then
  # The writer's lag: 20 desktops hold polls on AllInZorim (pushload, one post a second)
  # while a fleet of desktops polls it plainly every 10 ms beside them. Each round runs twice
  # on a fresh server: once as the server sets its threads' priorities (the writer and the
  # password checks at nice 10), once with those threads put back to nice 0 from outside
  # (renice of the threads that run at 10), in alternation.
  # WRITER_ROUNDS (3), WRITER_POSTS (30) and WRITER_FLEET (200) shorten it.
  rounds=${WRITER_ROUNDS:-3}
  posts=${WRITER_POSTS:-30}
  fleet=${WRITER_FLEET:-200}
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, writer: 20 held desktops, $posts posts" \
    "1 s apart, a fleet of $fleet polling plainly, $rounds rounds, $(git rev-parse --short HEAD)" >&2
  declare -A p50s p99s maxs
  for round in $(seq "$rounds"); do
    for nice in 10 0; do
      start_zorim
      if [[ $nice == 0 ]]; then
        for task in /proc/"$zpid"/task/*; do
          if [[ $(awk '{ print $19 }' "$task/stat") == 10 ]]; then
            renice -n 0 -p "${task##*/}" >/dev/null
          fi
        done
      fi
      # The fleet outlasts the posts by a few seconds, and is waited for: its summary comes
      # at its end.
      load zorim fleet --clients "$fleet" --seconds $((posts + 4)) >"$work/fleet.out" &
      fleetpid=$!
      sleep 2
      out=$("$bin/bench/pushload" --desktops 20 --server-pid "$zpid" --port "$zport" \
        --posts "$posts" --idle-seconds 0 --plain-seconds 0 | grep '^push ' || true)
      wait "$fleetpid" || true
      echo "  round $round, writer at nice $nice: $out" >&2
      echo "    fleet: $(cat "$work/fleet.out")" >&2
      p50s[$nice]+="$(field p50_ms "$out") "
      p99s[$nice]+="$(field p99_ms "$out") "
      maxs[$nice]+="$(field max_ms "$out") "
      stop zpid
    done
  done
  median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
  echo "post to held desktop (ms), median of $rounds rounds | p50 | p99 | max"
  for nice in 10 0; do
    echo "writer at nice $nice | $(median "${p50s[$nice]}") | $(median "${p99s[$nice]}") |" \
      "$(median "${maxs[$nice]}")   (p50s: ${p50s[$nice]}; p99s: ${p99s[$nice]})"
  done
  exit 0
fi

if [[ $what == web ]]; then
  # Web sessions beside desktops. A fresh chat server and bench/WebLoad.cpp: W web sessions
  # join AllInZorim over HTTP (port 6992) and each holds POST /api/poll on its own keep-alive
  # connection; D desktops hold "after N wait" on 6991; one post a second over 6991; each
  # client asks again the moment its reply comes. Then every session leaves.
  # WEB_SESSIONS (default 1000), WEB_DESKTOPS (1000), WEB_POSTS (20) and WEB_JOIN_RATE (100
  # joins a second at most) shorten it for a trial.
  sessions=${WEB_SESSIONS:-1000}
  desktops=${WEB_DESKTOPS:-1000}
  posts=${WEB_POSTS:-20}
  join_rate=${WEB_JOIN_RATE:-100}
  # A hold takes one of the server's descriptors, web or desktop; the load generator one
  # for each client.
  if (($(ulimit -n) < (sessions + desktops) * 2 + 1024)); then
    echo "bench: $sessions sessions and $desktops desktops need more open files than the" \
      "limit $(ulimit -n)" >&2
    exit 1
  fi
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, web: $sessions web sessions beside" \
    "$desktops desktops, $posts posts 1 s apart, joins at $join_rate/s at most," \
    "$(git rev-parse --short HEAD), open files $(ulimit -n)" >&2
  echo "bench: somaxconn $(cat /proc/sys/net/core/somaxconn)," \
    "tcp_max_syn_backlog $(cat /proc/sys/net/ipv4/tcp_max_syn_backlog)," \
    "ip_local_port_range $(tr '\t' ' ' < /proc/sys/net/ipv4/ip_local_port_range)" >&2
  start_zorim
  wait_port 6992
  status=0
  out=$("$bin/bench/webload" --web "$sessions" --desktops "$desktops" --server-pid "$zpid" \
    --port "$zport" --web-port 6992 --posts "$posts" --join-rate "$join_rate") || status=$?
  sed 's/^/    /' <<<"$out" >&2
  if ! kill -0 "$zpid" 2>/dev/null; then echo "  zorimserv is gone" >&2; fi
  ((status == 0)) || echo "  webload exited with status $status" >&2
  count=$(tr -d '\r\n' < "$work/srv/dialogi/AllInZorim.nms")
  members=$(grep -c . "$work/srv/dialogi/AllInZorim.nmss" || true)
  echo "  room AllInZorim after the leaves: count $count, list $members names" >&2
  stop zpid
  if [[ -s $work/zorimserv.log ]]; then
    echo "  zorimserv said:" >&2
    sed 's/^/    /' "$work/zorimserv.log" >&2
  fi

  f() { field "$1" "$out"; }
  both() {  # label, then a format applied with the prefix of each kind
    printf '%-46s | %24s | %24s\n' "$1" "$("$2" desktop)" "$("$2" web)"
  }
  one() { printf '%-46s | %51s\n' "$1" "$2"; }
  lat() { echo "$(f "$1_p50_ms") / $(f "$1_p99_ms") / $(f "$1_max_ms")"; }
  slow() { echo "$(f "$1_over_100ms") / $(f "$1_over_1s")"; }
  pairs() { echo "$(f "$1_delivered") of $(f "$1_expected")"; }
  lostdup() { echo "$(f "$1_lost") / $(f "$1_doubled") / $(f "$1_out_of_order")"; }
  wrong() { echo "$(f "$1_unknown_seq") / $(f "$1_wrong_text") / $(f "$1_epoch_changes")"; }
  errs() {
    echo "$(f "$1_errors") / $(f "$1_empty_replies") / $(f "$1_malformed") / $(f "$1_http_errors")"
  }
  caught() { echo "$(f "$1_caught_up") of $(f "$1_clients")"; }
  kib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
  echo
  printf '%-46s | %24s | %24s\n' measure "desktops (D=$desktops)" "web sessions (W=$sessions)"
  both "delivery p50 / p99 / max (ms)" lat
  both "deliveries over 100 ms / over 1 s" slow
  both "(client, post) pairs delivered" pairs
  both "lost / shown twice / out of order" lostdup
  both "unknown number / wrong text / new epoch" wrong
  both "errors / empty / malformed / HTTP status" errs
  both "asking for more after the last post" caught
  one "server CPU while pushing (% of a core)" \
    "$(f push_server_share_pct) (webload $(f push_desktop_thread_pct) + $(f push_web_thread_pct))"
  one "server CPU per delivered message (us)" "$(f cpu_us_per_delivered)"
  one "server threads' CPU over the push (ms)" "$(f push_server_threads_ms)"
  one "server RSS after the push (VmRSS / VmHWM)" "$(kib "$(f rss_kib)") / $(kib "$(f hwm_kib)")"
  one "server RSS after the leaves (VmRSS / VmHWM)" \
    "$(kib "$(f rss_after_kib)") / $(kib "$(f hwm_after_kib)")"
  one "server RSS before the joins" "$(kib "$(f rss_start_kib)")"
  one "server fds: before / held / after the leaves" \
    "$(f fds_start) / $(f held_fds) / $(f fds_after)"
  one "joins: made in / p50 / p99 / failed" \
    "$(f joined) in $(f join_s) s / $(f join_p50_ms) / $(f join_p99_ms) ms / $(f join_failed)"
  one "leaves: made in / p50 / p99 / failed" \
    "$(f left) in $(f leave_s) s / $(f leave_p50_ms) / $(f leave_p99_ms) ms / $(f leave_failed)"
  one "room count and list after the leaves" "$count / $members names"
  one "push: listen overflows/drops/SYN retransmits" \
    "$(f push_listen_overflows)/$(f push_listen_drops)/$(f push_syn_retrans)"
  exit 0
fi

if [[ $what == entering ]]; then
  # Entering a room. A fresh chat server and bench/EnterLoad.cpp: 1,000 posts in AllInZorim
  # first, then D desktops hold "after N wait" on it while one post a second is made, through
  # phases of ENTER_SECONDS each: quiet (nothing else), web (people entering by the page: join,
  # the 50 posts before it, leave; ENTER_WEB_RATE a second), desktop (the desktop client's
  # lines on entering: probe, "after", the last 50 posts with times, the claimed join, then
  # the leave as the session; ENTER_DESKTOP_RATE a second), both. The quiet phases between
  # the others are the yardstick for the held desktops' deliveries and the server's CPU time.
  # ENTER_DESKTOPS (1000), ENTER_FILL (1000), ENTER_PHASES ("quiet web quiet desktop quiet"),
  # ENTER_SECONDS (30), ENTER_WEB_RATE (100) and ENTER_DESKTOP_RATE (50) shorten it for a
  # trial; about 3 minutes.
  desktops=${ENTER_DESKTOPS:-1000}
  fill=${ENTER_FILL:-1000}
  phases=${ENTER_PHASES:-quiet web quiet desktop quiet}
  phase_s=${ENTER_SECONDS:-30}
  web_rate=${ENTER_WEB_RATE:-100}
  desktop_rate=${ENTER_DESKTOP_RATE:-50}
  target=20  # ms: the held desktops' p99 at K = 1,000 in run.sh push
  if (($(ulimit -n) < desktops * 2 + 1024)); then
    echo "bench: $desktops desktops need more open files than the limit $(ulimit -n)" >&2
    exit 1
  fi
  dirty=  # the server as built: protocol/ and server/ as committed, or not
  if [[ -n $(git status --porcelain --untracked-files=no -- protocol server CMakeLists.txt) ]]; then
    dirty=" with changes to the server's sources not committed"
  fi
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, entering: $desktops desktops holding" \
    "polls, $fill posts before, phases \"$phases\" of $phase_s s, web entries $web_rate/s," \
    "desktop entries $desktop_rate/s, $(git rev-parse --short HEAD)$dirty, open files $(ulimit -n)" >&2
  echo "bench: somaxconn $(cat /proc/sys/net/core/somaxconn)," \
    "tcp_max_syn_backlog $(cat /proc/sys/net/ipv4/tcp_max_syn_backlog)," \
    "ip_local_port_range $(tr '\t' ' ' < /proc/sys/net/ipv4/ip_local_port_range)" >&2
  start_zorim
  wait_port 6992
  status=0
  out=$("$bin/bench/enterload" --server-pid "$zpid" --desktops "$desktops" --fill "$fill" \
    --phases "$phases" --phase-seconds "$phase_s" --web-rate "$web_rate" \
    --desktop-rate "$desktop_rate" --port "$zport" --web-port 6992) || status=$?
  sed 's/^/    /' <<<"$out" >&2
  if ! kill -0 "$zpid" 2>/dev/null; then echo "  zorimserv is gone" >&2; fi
  ((status == 0)) || echo "  enterload exited with status $status" >&2
  count=$(tr -d '\r\n' < "$work/srv/dialogi/AllInZorim.nms")
  members=$(grep -c . "$work/srv/dialogi/AllInZorim.nmss" || true)
  kept=$(find "$work/srv/dialogi/.sessions" -type f 2>/dev/null | wc -l)
  echo "  room AllInZorim after the run: count $count, list $members names;" \
    "$kept files in dialogi/.sessions" >&2
  stop zpid
  if [[ -s $work/zorimserv.log ]]; then
    echo "  zorimserv said:" >&2
    sed 's/^/    /' "$work/zorimserv.log" >&2
  fi

  read -ra kinds <<<"$phases"
  line_of() { grep "^$1 " <<<"$out" || true; }
  f() { field "$1" "$2"; }
  row() {  # label, then a format applied to each phase's line
    local label=$1 fn=$2 n text
    text=$(printf '%-44s' "$label")
    for n in "${!kinds[@]}"; do
      text+=$(printf ' | %22s' "$("$fn" "$(line_of "phase$((n + 1))")")")
    done
    echo "$text"
  }
  has() { [[ -n $(f "$1made" "$2") ]]; }
  lat() { echo "$(f p50_ms "$1") / $(f p99_ms "$1") / $(f max_ms "$1")"; }
  slow() { echo "$(f over_100ms "$1") / $(f over_1s "$1")"; }
  first() { echo "$(f first_p50_ms "$1") / $(f first_max_ms "$1")"; }
  pairs() { echo "$(f delivered "$1") of $(f expected "$1")"; }
  lostdup() { echo "$(f lost "$1") / $(f doubled "$1")"; }
  ferrs() { echo "$(f fleet_errors "$1") / $(f fleet_empty "$1") / $(f fleet_malformed "$1")"; }
  met() {
    [[ -z $(f p99_ms "$1") ]] && return
    less "$(f p99_ms "$1")" "$target" && echo yes || echo no
  }
  ent() {  # prefix, phase line
    has "$1" "$2" || { echo -; return; }
    echo "$(f "$1ok" "$2") ok of $(f "$1made" "$2") ($(f "$1wanted" "$2"))"
  }
  failed() { has "$1" "$2" && f "$1failed" "$2" || echo -; }
  elat() {  # prefix, measure, phase line
    has "$1" "$3" || { echo -; return; }
    echo "$(f "$1$2_p50_ms" "$3") / $(f "$1$2_p99_ms" "$3") / $(f "$1$2_max_ms" "$3")"
  }
  late() { has "$1" "$2" && echo "$(f "$1late" "$2") ($(f "$1late_max_ms" "$2") ms)" || echo -; }
  slowent() { has "$1" "$2" && f "$1over_100ms" "$2" || echo -; }
  wslow() { slowent web_ "$1"; }
  dslow() { slowent desktop_ "$1"; }
  wmade() { ent web_ "$1"; }
  wfail() { failed web_ "$1"; }
  wentry() { elat web_ entry "$1"; }
  wjoin() { elat web_ join "$1"; }
  wposts() { elat web_ posts "$1"; }
  wleave() { elat web_ leave "$1"; }
  wlate() { late web_ "$1"; }
  dmade() { ent desktop_ "$1"; }
  dfail() { failed desktop_ "$1"; }
  dentry() { elat desktop_ entry "$1"; }
  djoin() { elat desktop_ join "$1"; }
  dposts() { elat desktop_ posts "$1"; }
  dleave() { elat desktop_ leave "$1"; }
  dlate() { late desktop_ "$1"; }
  cpu() { echo "$(f server_cpu_ms "$1") ($(f server_share_pct "$1") %)"; }
  own() { echo "$(f loadgen_share_pct "$1") %"; }
  extra() {
    [[ $(f kind "$1") == quiet ]] && { echo -; return; }
    echo "$(f extra_cpu_ms "$1") / $(f cpu_us_per_entry "$1")"
  }
  threads() { f server_threads_ms "$1"; }
  mem() {
    awk -v r="$(f rss_kib "$1")" -v d="$(f fds "$1")" -v l="$(f listed "$1")" \
      'BEGIN { printf "%.1f MiB, %d, %d", r / 1024, d, l }'
  }
  drops() { echo "$(f listen_overflows "$1")/$(f listen_drops "$1")/$(f syn_retrans "$1")"; }
  echo
  header=$(printf '%-44s' 'measure')
  for n in "${!kinds[@]}"; do header+=$(printf ' | %22s' "$((n + 1)): ${kinds[n]}"); done
  echo "$header"
  row "held desktops: delivery p50 / p99 / max (ms)" lat
  row "  p99 within $target ms (run.sh push, K = 1,000)" met
  row "  to the first desktop, median / max (ms)" first
  row "  deliveries over 100 ms / over 1 s" slow
  row "  (desktop, post) pairs delivered" pairs
  row "  lost / shown twice" lostdup
  row "  failed / empty / malformed replies" ferrs
  row "web entries: ok of made (wanted)" wmade
  row "  failed" wfail
  row "  join + earlier p50 / p99 / max (ms)" wentry
  row "  join p50 / p99 / max (ms)" wjoin
  row "  earlier p50 / p99 / max (ms)" wposts
  row "  leave p50 / p99 / max (ms)" wleave
  row "  entries over 100 ms" wslow
  row "  started late > 100 ms (latest)" wlate
  row "desktop entries: ok of made (wanted)" dmade
  row "  failed" dfail
  row "  probe to join reply p50 / p99 / max (ms)" dentry
  row "  claimed join p50 / p99 / max (ms)" djoin
  row "  50 posts with times p50 / p99 / max (ms)" dposts
  row "  leave p50 / p99 / max (ms)" dleave
  row "  entries over 100 ms" dslow
  row "  started late > 100 ms (latest)" dlate
  row "server CPU, ms (% of a core)" cpu
  row "enterload's CPU (% of a core)" own
  row "server CPU over quiet: ms / us per entry" extra
  row "server threads' CPU (ms)" threads
  row "server RSS, fds, names on the list" mem
  row "listen overflows/drops/SYN retransmits" drops
  setup=$(line_of setup)
  run=$(line_of run)
  pooled=$(line_of pooled)
  echo
  echo "held desktops' deliveries, all phases of a kind together: p50 / p99 / max (ms), p99 within $target ms"
  for kind in quiet web desktop both; do
    [[ -n $(f "${kind}_delivered" "$pooled") ]] || continue
    met=no
    less "$(f "${kind}_p99_ms" "$pooled")" "$target" && met=yes
    printf '  %-8s %8s deliveries: %s / %s / %s, %s\n' "$kind" "$(f "${kind}_delivered" "$pooled")" \
      "$(f "${kind}_p50_ms" "$pooled")" "$(f "${kind}_p99_ms" "$pooled")" \
      "$(f "${kind}_max_ms" "$pooled")" "$met"
  done
  echo "setup: $(f fill "$setup") posts in $(f fill_s "$setup") s ($(f fill_errors "$setup")" \
    "failed), history version $(f version "$setup"); $(f desktops "$setup") desktops held," \
    "server fds $(f fds_start "$setup") before, $(f held_fds "$setup") held; RSS" \
    "$(awk -v a="$(f rss_start_kib "$setup")" -v b="$(f rss_held_kib "$setup")" \
      -v h="$(f hwm_kib "$run")" 'BEGIN { printf "%.1f MiB before, %.1f held, peak %.1f", a / 1024, b / 1024, h / 1024 }')"
  echo "run: $(f delivered "$run") of $(f expected "$run") delivered, lost $(f lost "$run")," \
    "twice $(f doubled "$run"), out of order $(f out_of_order "$run"), unknown numbers" \
    "$(f unknown_seq "$run"), wrong texts $(f wrong_text "$run"), new epoch $(f epoch_changes "$run");" \
    "post errors $(f post_errors "$run"); server CPU without entries $(f quiet_cpu_ms_per_s "$run") ms a second"
  echo "room afterwards: count $count, list $members names; $kept files in dialogi/.sessions"
  exit 0
fi

if [[ $what == sessions ]]; then
  # Sessions through a restart. bench/SessionRestart.cpp starts the chat server itself in a
  # fresh chat directory (its child, so that it can kill it and start it again in the same
  # folder at once): W web sessions and D desktop sessions claim their names in AllInZorim
  # and hold polls; the server is killed with each signal of SESSIONS_SIGNALS in turn and
  # started again, one post is made the moment it answers, and every session's time to that
  # post is taken from the signal. Then the room's list must still hold every name.
  # SESSIONS_WEB (default 1000), SESSIONS_DESKTOPS (1000), SESSIONS_SIGNALS ("KILL TERM") and
  # SESSIONS_JOIN_RATE (100 web joins a second at most) shorten it for a trial.
  web=${SESSIONS_WEB:-1000}
  desktops=${SESSIONS_DESKTOPS:-1000}
  signals=${SESSIONS_SIGNALS:-KILL TERM}
  join_rate=${SESSIONS_JOIN_RATE:-100}
  if (($(ulimit -n) < (web + desktops) * 2 + 1024)); then
    echo "bench: $web web and $desktops desktop sessions need more open files than the" \
      "limit $(ulimit -n)" >&2
    exit 1
  fi
  dirty=  # the server as built: protocol/ and server/ as committed, or not
  if [[ -n $(git status --porcelain --untracked-files=no -- protocol server CMakeLists.txt) ]]; then
    dirty=" with changes to the server's sources not committed"
  fi
  echo "bench: $(date -u '+%F %T') UTC, $(nproc) cores, sessions: $web web and $desktops" \
    "desktop sessions through restarts by SIG${signals// /, SIG}, web joins at $join_rate/s at" \
    "most, $(git rev-parse --short HEAD)$dirty, open files $(ulimit -n)" >&2
  echo "bench: somaxconn $(cat /proc/sys/net/core/somaxconn)," \
    "tcp_max_syn_backlog $(cat /proc/sys/net/ipv4/tcp_max_syn_backlog)," \
    "ip_local_port_range $(tr '\t' ' ' < /proc/sys/net/ipv4/ip_local_port_range)" >&2
  fresh_chat_dir
  status=0
  out=$("$bin/bench/sessionload" --server "$bin/server/zorimserv" --dir "$work/srv" \
    --server-log "$work/zorimserv.log" --web "$web" --desktops "$desktops" --port "$zport" \
    --web-port 6992 --signals "$signals" --join-rate "$join_rate") || status=$?
  sed 's/^/    /' <<<"$out" >&2
  ((status == 0)) || echo "  sessionload exited with status $status" >&2
  if [[ -s $work/zorimserv.log ]]; then
    echo "  zorimserv said:" >&2
    sed 's/^/    /' "$work/zorimserv.log" >&2
  fi

  line_of() { grep "^$1 " <<<"$out" || true; }
  read -ra sigs <<<"$signals"
  row() {  # label, then a format applied to each round's line
    local label=$1 fn=$2 n text
    text=$(printf '%-48s' "$label")
    for n in "${!sigs[@]}"; do
      text+=$(printf ' | %26s' "$("$fn" "$(line_of "round$((n + 1))")")")
    done
    echo "$text"
  }
  f() { field "$1" "$2"; }
  gone() { echo "$(f gone_ms "$1") ms ($(f gone "$1"))"; }
  back() { echo "$(f back_ms "$1") / $(f post_ms "$1")"; }
  all() { echo "$(f all_ms "$1") ms"; }
  met() { [[ $(f under_10s "$1") == 1 ]] && echo yes || echo no; }
  lat() { echo "$(f "${2:-}p50_ms" "$1") / $(f "${2:-}p99_ms" "$1") / $(f "${2:-}max_ms" "$1")"; }
  dlat() { lat "$1" desktop_; }
  wlat() { lat "$1" web_; }
  plat() { lat "$1" from_post_; }
  got() { echo "$(f received "$1") of $(f sessions "$1")"; }
  lostdup() { echo "$(f lost "$1") / $(f doubled "$1")"; }
  webref() { echo "$(f web_401 "$1") / $(f web_409 "$1") / $(f web_503 "$1")"; }
  zs() {
    echo "$(f zs_unknown "$1") / $(f zs_removed "$1") / $(f zs_taken "$1") / $(f zs_back "$1")"
  }
  errs() { echo "$(f desktop_errors "$1") / $(f web_no_reply "$1")"; }
  epochs() { echo "$(f desktop_epoch_changes "$1") / $(f web_epoch_changes "$1")"; }
  cpu() { echo "$(f startup_cpu_ms "$1") / $(f recovery_cpu_ms "$1")"; }
  share() { echo "$(f recovery_share_pct "$1") (load $(f recovery_loadgen_share_pct "$1"))"; }
  threads() {
    echo "$(f recovery_loadgen_desktop_thread_ms "$1") / $(f recovery_loadgen_web_thread_ms "$1")"
  }
  wempty() { f web_empty_replies "$1"; }
  webreplies() { echo "$(f web_replies "$1"), $(f web_members_replies "$1"), $(f web_reply_kib "$1") KiB"; }
  fds() { echo "$(f fds_before "$1") / $(f fds_all "$1") / $(f fds_settled "$1")"; }
  drops() { echo "$(f listen_overflows "$1")/$(f listen_drops "$1")/$(f syn_retrans "$1")"; }
  setup=$(line_of setup)
  names=$(line_of names)
  run=$(line_of run)
  echo
  header=$(printf '%-48s' 'measure')
  for s in "${sigs[@]}"; do header+=$(printf ' | %26s' "SIG$s"); done
  echo "$header"
  row "old server gone after" gone
  row "answering / post made, after the signal (ms)" back
  row "every session had the post, after the signal" all
  row "every session within 10 s, none lost" met
  row "per session p50 / p99 / max (ms)" lat
  row "  desktops" dlat
  row "  web sessions" wlat
  row "from the post: p50 / p99 / max (ms)" plat
  row "sessions that got the post" got
  row "lost / got it twice" lostdup
  row "web polls answered 401 / 409 / 503" webref
  row "desktops told zs unknown/removed/taken/back" zs
  row "desktop failures / web polls with no reply" errs
  row "new epoch seen: desktops / web" epochs
  row "server CPU: start / to the last delivery (ms)" cpu
  row "server CPU to the last delivery (% of a core)" share
  row "sessionload's desktop / web thread (ms)" threads
  row "web replies: all, with the list, their bodies" webreplies
  row "web replies with no post in them" wempty
  row "server fds: before / last delivery / held" fds
  row "listen overflows/drops/SYN retransmits" drops
  echo
  echo "setup: $(f joined "$setup") of $web web sessions joined (failed: $(f join_failed "$setup"))" \
    "and $(f claimed "$setup") of $desktops desktops claimed (failed: $(f claim_failed "$setup"))" \
    "in $(f join_s "$setup") s, the claims alone $(f claim_s "$setup") s; server fds" \
    "$(f fds_start "$setup") before, $(f held_fds "$setup") with all held"
  echo "room list after the restarts: count $(f list_count "$names"), $(f list_names "$names")" \
    "names; missing web $(f web_missing "$names"), desktop $(f desktop_missing "$names")" \
    "($(f missing_first "$names")); the server's own list: $(f members_names "$names") names," \
    "missing $(f members_web_missing "$names") + $(f members_desktop_missing "$names")"
  echo "targets met: $( [[ $(f targets_met "$run") == 1 ]] && echo yes || echo no);" \
    "unknown numbers $(f unknown_seq "$run"), wrong texts $(f wrong_text "$run"); server" \
    "stopped: $(f server_end "$run") after $(f server_end_ms "$run") ms"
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
declare -A pns ppolls cns creqs runs
for round in 1 2 3; do
  for s in "${servers[@]}"; do
    # shellcheck disable=SC2046
    before=$(cpu_ns $(pids_of "$s"))
    out=$(load "$s" fleet --clients 10 --seconds "$secs")
    # shellcheck disable=SC2046
    after=$(cpu_ns $(pids_of "$s"))
    echo "  $s fleet 10, round $round: $out cpu_ns=$((after - before))" >&2
    pns[$s]=$(( ${pns[$s]:-0} + after - before ))
    ppolls[$s]=$(( ${ppolls[$s]:-0} + $(field polls "$out") ))
  done
  for s in "${servers[@]}"; do
    # shellcheck disable=SC2046
    before=$(cpu_ns $(pids_of "$s"))
    out=$(load "$s" closed --conns 32 --seconds "$secs")
    # shellcheck disable=SC2046
    after=$(cpu_ns $(pids_of "$s"))
    echo "  $s closed 32, round $round: $out cpu_ns=$((after - before))" >&2
    runs[$s]+="$(field rps "$out") "
    cns[$s]=$(( ${cns[$s]:-0} + after - before ))
    creqs[$s]=$(( ${creqs[$s]:-0} + $(field requests "$out") ))
  done
done
declare -A pusec cusec rps
for s in "${servers[@]}"; do
  pusec[$s]=$(usec_per "${pns[$s]}" "${ppolls[$s]}")
  cusec[$s]=$(usec_per "${cns[$s]}" "${creqs[$s]}")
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
