#!/usr/bin/env bash
# Footprint of the program without a window holding many stopped torrents, side by side with
# transmission-daemon holding the same ones:
#   - resident memory with no torrents and with N stopped small torrents (VmRSS, after 3 s of
#     quiet), and the cost per torrent;
#   - a restart: seconds from the start until every torrent is listed again.
#
#   bench/footprint.sh               # N=1000 under /tmp/kestrune-bench-footprint
#   N=200 BENCH_DIR=/data/f bench/footprint.sh
#   DETAIL=1 bench/footprint.sh      # also splits the cost per torrent into anonymous
#                                    # memory (heap, stacks) and mapped files
#
# KESTRUNE_APP and KESTRUNE_REMOTE name the programs to measure (default: the bench preset's
# build, built when missing). The torrents (one 16 KiB file each, the data absent) are made
# once. transmission-daemon is driven with transmission-remote; it is left out when missing.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/kestrune-bench-footprint}
N=${N:-1000}
TORRENTS=$BENCH_DIR/torrents

bench_program APP "${KESTRUNE_APP:-}" kestrune app/kestrune
bench_program REMOTE "${KESTRUNE_REMOTE:-}" kestrune-remote tools/kestrune-remote

# ---- N small torrents, made once ----
if [ "$(ls "$TORRENTS" 2>/dev/null | wc -l)" -ne "$N" ]; then
  rm -rf "$TORRENTS"
  mkdir -p "$TORRENTS"
  python3 - "$TORRENTS" "$N" <<'PY'
import hashlib, os, sys
out, n = sys.argv[1], int(sys.argv[2])
def b(s): return str(len(s)).encode() + b":" + s
for i in range(n):
    name = ("f%05d.bin" % i).encode()
    data = hashlib.sha256(name).digest() * 512  # 16 KiB, one piece
    info = (b"d6:lengthi%de4:name" % len(data) + b(name) + b"12:piece lengthi16384e6:pieces"
            + b(hashlib.sha1(data).digest()) + b"e")
    meta = b"d8:announce" + b(b"http://127.0.0.1:9/announce") + b"4:info" + info + b"e"
    open(os.path.join(out, "t%05d.torrent" % i), "wb").write(meta)
PY
fi

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# "<RssAnon> <RssFile>" in KiB.
rss_parts() { awk '/^RssAnon:/ { a = $2 } /^RssFile:/ { f = $2 } END { print a, f }' "/proc/$1/status"; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
results=()
record() { results+=("$(printf '%-14s %9s %9s %12s %10s' "$@")"); }
details=()

# One program measured: <prefix>_start (sets pid), <prefix>_add FILE, <prefix>_listed,
# <prefix>_stop. Sets empty, full, per_torrent and restart.
measure() {
  local p=$1
  "${p}_start"
  sleep 3
  empty=$(rss_kib "$pid")
  local parts_empty parts_full
  parts_empty=$(rss_parts "$pid")
  for t in "$TORRENTS"/*.torrent; do "${p}_add" "$t"; done
  [ "$("${p}_listed")" -eq "$N" ] || die "$p lists $("${p}_listed") of $N"
  sleep 3
  full=$(rss_kib "$pid")
  parts_full=$(rss_parts "$pid")
  details+=("$(awk -v p="$p" -v n="$N" -v e="$parts_empty" -v f="$parts_full" 'BEGIN {
    split(e, a, " "); split(f, b, " ")
    printf "%-14s %9d %9d", p, (b[1] - a[1]) * 1024 / n, (b[2] - a[2]) * 1024 / n }')")
  "${p}_stop"
  local t0
  t0=$(now)
  "${p}_start"
  until [ "$("${p}_listed")" -eq "$N" ]; do sleep 0.02; done
  restart=$(since "$t0")
  "${p}_stop"
  per_torrent=$(( (full - empty) * 1024 / N ))
  record "$p" "$empty" "$full" "$per_torrent" "$restart"
}

# ---- Kestrune, headless, in a settings folder of its own ----
home=$BENCH_DIR/kestrune
rm -rf "$home"
mkdir -p "$home/kestrune" "$BENCH_DIR/data"
chmod 700 "$home/kestrune"
printf 'd9:bind_porti0e3:dhti0e11:net.bind_ip9:127.0.0.122:torrents_start_stoppedi1e4:upnpi0ee' \
  >"$home/kestrune/settings.dat"
sock=$home/kestrune/Kestrune5823DF041B09.sock
kestrune_start() {
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$home" KESTRUNE_DHT_ROUTER=127.0.0.1 \
    KESTRUNE_UPDATE_HOST=127.0.0.1 KESTRUNE_CRASH_HOST=127.0.0.1 \
    "$APP" /AUTOMATION >"$home/out.txt" 2>&1 &
  pid=$!
  for _ in $(seq 200); do [ -S "$sock" ] && "$REMOTE" --socket "$sock" list >/dev/null 2>&1 && return; sleep 0.05; done
  die "kestrune did not start (see $home/out.txt)"
}
kestrune_add() { "$REMOTE" --socket "$sock" add "$1" --dir "$BENCH_DIR/data" >/dev/null; }
kestrune_listed() { "$REMOTE" --socket "$sock" list 2>/dev/null | grep -c 'f[0-9]*\.bin' || true; }
kestrune_stop() { "$REMOTE" --socket "$sock" exit >/dev/null 2>&1 || true; wait "$pid" || true; }
measure kestrune
k_full=$full k_per=$per_torrent k_restart=$restart

# ---- transmission-daemon with the same torrents, paused ----
if have transmission-daemon && have transmission-remote; then
  cfg=$BENCH_DIR/transmission
  rm -rf "$cfg"
  mkdir -p "$cfg"
  port=$((20000 + RANDOM % 20000))
  transmission_start() {
    transmission-daemon -f -g "$cfg" -p $port -r 127.0.0.1 -T -w "$BENCH_DIR/data" -O -Y -M \
      -P $((port + 1)) -i 127.0.0.1 --no-utp --paused >"$cfg/log" 2>&1 &
    pid=$!
    for _ in $(seq 200); do transmission-remote 127.0.0.1:$port -l >/dev/null 2>&1 && return; sleep 0.05; done
    die "transmission-daemon did not start"
  }
  transmission_add() { transmission-remote 127.0.0.1:$port -a "$1" --start-paused >/dev/null; }
  transmission_listed() { transmission-remote 127.0.0.1:$port -l 2>/dev/null | grep -c 'f[0-9]*\.bin' || true; }
  transmission_stop() { kill "$pid"; wait "$pid" || true; }
  measure transmission
  t_full=$full t_per=$per_torrent t_restart=$restart
fi

echo "$N stopped torrents; resident memory in KiB, per torrent in bytes, restart in seconds"
printf '%-14s %9s %9s %12s %10s\n' program empty full per-torrent restart
printf '%s\n' "${results[@]}"
if [ -n "${t_full:-}" ]; then
  awk -v k="$k_full" -v t="$t_full" -v kp="$k_per" -v tp="$t_per" -v kr="$k_restart" \
    -v tr="$t_restart" 'BEGIN {
    printf "ratios (kestrune / transmission): resident %.2f, per torrent %.2f, restart %.2f\n",
           k / t, (tp > 0 ? kp / tp : 0), (tr > 0 ? kr / tr : 0) }'
fi
if [ -n "${DETAIL:-}" ]; then
  echo "per torrent in bytes: anonymous memory, mapped files"
  printf '%-14s %9s %9s\n' program anonymous files
  printf '%s\n' "${details[@]}"
fi
