#!/usr/bin/env bash
# Hash check of data already on disk: `kestrune-cli verify` side by side with transmission-daemon,
# aria2c and libtorrent (python3 bindings) checking the same data, cache warm.
#
#   bench/recheck.sh                 # 2 GiB in 1 MiB pieces under /tmp/kestrune-bench-recheck
#   BENCH_DIR=/data/b SIZE_MIB=512 bench/recheck.sh
#
# KESTRUNE_CLI names the kestrune-cli to measure (default: build-bench/tools/kestrune-cli,
# built with the bench preset when missing). The data and its .torrent (made by mktorrent)
# are generated once and reused. Wall time and peak resident memory come from GNU time
# (package `time`); for transmission-daemon the check is timed by polling its RPC and the
# peak memory is the daemon's VmHWM. Rivals that are not installed are left out.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/kestrune-bench-recheck}
SIZE_MIB=${SIZE_MIB:-2048}
PIECE_LOG2=20  # 1 MiB pieces
DATA=$BENCH_DIR/data
TORRENT=$BENCH_DIR/payload.torrent
RESULTS=$BENCH_DIR/results.txt

need_gnu_time
have mktorrent || die "mktorrent is missing (apt-get install mktorrent)"
bench_program CLI "${KESTRUNE_CLI:-}" kestrune-cli tools/kestrune-cli

# ---- the data: four files in one folder, generated once ----
if make_parts "$DATA/payload" "$SIZE_MIB"; then rm -f "$TORRENT"; fi
if [ ! -f "$TORRENT" ]; then
  mktorrent -l $PIECE_LOG2 -o "$TORRENT" "$DATA/payload" >/dev/null
fi
BYTES=$((SIZE_MIB / 4 * 4 * 1048576))

warm() { cat "$DATA"/payload/*.bin >/dev/null; }

: >"$RESULTS"
# record NAME SECONDS PEAK_KIB
record() { echo "$1 $2 $3" >>"$RESULTS"; }

# Runs a command under GNU time; prints "seconds peak_kib".
timed() {
  local out=$BENCH_DIR/time.out
  "$TIME" -f "%e %M" -o "$out" "$@" >"$BENCH_DIR/last.out" 2>"$BENCH_DIR/last.err" || {
    cat "$BENCH_DIR/last.err" >&2
    return 1
  }
  cat "$out"
}

# ---- kestrune ----
warm
read -r secs kib < <(timed "$CLI" verify "$TORRENT" "$DATA" || true)
# A partial check would make the figure meaningless.
grep -q "^verified: \([0-9]*\)/\1 pieces" "$BENCH_DIR/last.out" ||
  die "kestrune-cli verify did not verify every piece: $(tail -n 3 "$BENCH_DIR/last.out")"
record kestrune "$secs" "$kib"

# ---- aria2 ----
if have aria2c; then
  warm
  read -r secs kib < <(timed aria2c --check-integrity=true --hash-check-only=true \
    --enable-dht=false --bt-enable-lpd=false --console-log-level=error \
    --summary-interval=0 -d "$DATA" "$TORRENT" || true)
  [ -n "${secs:-}" ] && record aria2c "$secs" "$kib"
fi

# ---- libtorrent: add with the save path, wait for the initial check, then time a recheck ----
if have_libtorrent; then
  warm
  cat >"$BENCH_DIR/lt_check.py" <<'PY'
import sys, time, libtorrent as lt
torrent, save, out = sys.argv[1], sys.argv[2], sys.argv[3]
ses = lt.session({'listen_interfaces': '127.0.0.1:0', 'enable_dht': False, 'enable_lsd': False,
                  'enable_upnp': False, 'enable_natpmp': False})
atp = lt.add_torrent_params()
atp.ti = lt.torrent_info(torrent)
atp.save_path = save
atp.flags &= ~(lt.torrent_flags.auto_managed | lt.torrent_flags.paused)
h = ses.add_torrent(atp)
def settle():
    while True:
        s = h.status()
        if s.state not in (lt.torrent_status.checking_files, lt.torrent_status.checking_resume_data,
                           lt.torrent_status.queued_for_checking):
            return s
        time.sleep(0.02)
time.sleep(0.05)
settle()
h.force_recheck()
start = time.monotonic()
time.sleep(0.02)
s = settle()
secs = time.monotonic() - start
if s.num_pieces != atp.ti.num_pieces():
    sys.exit('libtorrent verified only %d pieces' % s.num_pieces)
open(out, 'w').write('%.2f\n' % secs)
PY
  if read -r _ kib < <(timed $PYTHON "$BENCH_DIR/lt_check.py" "$TORRENT" "$DATA" \
      "$BENCH_DIR/lt.secs"); then
    record libtorrent "$(cat "$BENCH_DIR/lt.secs")" "$kib"
  fi
fi

# ---- transmission-daemon: add paused with the data in place, then --verify and poll ----
if have transmission-daemon && have transmission-remote; then
  cfg=$BENCH_DIR/transmission
  rm -rf "$cfg"
  mkdir -p "$cfg"
  port=$((20000 + RANDOM % 20000))
  transmission-daemon -f -g "$cfg" -p $port -r 127.0.0.1 -T -w "$DATA" -O -Y -M \
    -P $((port + 1)) -i 127.0.0.1 --no-utp >"$cfg/log" 2>&1 &
  tpid=$!
  trap 'kill $tpid 2>/dev/null || true' EXIT
  remote() { transmission-remote 127.0.0.1:$port "$@"; }
  for _ in $(seq 100); do remote -l >/dev/null 2>&1 && break; sleep 0.1; done
  remote -a "$TORRENT" --start-paused -w "$DATA" >/dev/null
  state() { remote -t 1 -i | sed -n 's/^ *State: //p'; }
  # The add may queue a check of its own: let it end first.
  for _ in $(seq 6000); do
    case "$(state)" in *erif*|*ueued*) sleep 0.1 ;; *) break ;; esac
  done
  warm
  start=$(date +%s.%N)
  remote -t 1 --verify >/dev/null
  sleep 0.05
  for _ in $(seq 60000); do
    case "$(state)" in *erif*|*ueued*) sleep 0.05 ;; *) break ;; esac
  done
  end=$(date +%s.%N)
  have_line=$(remote -t 1 -i | sed -n 's/^ *Percent Done: //p')
  kib=$(awk '/^VmHWM:/ { print $2 }' /proc/$tpid/status)
  kill $tpid 2>/dev/null || true
  wait $tpid 2>/dev/null || true
  trap - EXIT
  if [ "$have_line" = "100%" ]; then
    record transmission "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')" "$kib"
  else
    echo "transmission verified only $have_line" >&2
  fi
fi

# ---- the table ----
awk -v bytes="$BYTES" -v size="$SIZE_MIB" '
  { name[NR] = $1; secs[NR] = $2; kib[NR] = $3
    if ($1 != "kestrune" && (best == "" || $2 < best)) best = $2 }
  END {
    printf "hash check of %d MiB in 1 MiB pieces, warm cache\n", size
    printf "%-14s %9s %9s %10s %14s\n", "program", "seconds", "MB/s", "peak MiB", "vs fastest rival"
    for (i = 1; i <= NR; i++) {
      s = secs[i] > 0 ? secs[i] : 0.01
      printf "%-14s %9.2f %9.0f %10.1f %13.2fx\n", name[i], secs[i], bytes / s / 1e6, kib[i] / 1024,
             best == "" ? 0 : secs[i] / best
    }
  }' "$RESULTS"
