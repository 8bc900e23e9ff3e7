#!/usr/bin/env bash
# One seeder and one downloader on loopback, all pairs in one run: Kestrune <- libtorrent,
# Kestrune <- aria2, libtorrent <- Kestrune, Kestrune <- Kestrune, against libtorrent <-
# libtorrent and aria2 <- aria2. Kestrune runs in three modes: "tuned" (net.low_cpu=0 and
# diskio.sleep=0), "cpu" (net.low_cpu=0) and "low" (the defaults: low-CPU mode, 500 ms pause
# after each disk batch). MODES picks some of them, PAIRS some pairs (e.g. "lt<-k k<-k").
#
#   bench/swarm.sh                   # 2 GiB in 1 MiB pieces under /tmp/kestrune-bench-swarm
#   BENCH_DIR=/data/b SIZE_MIB=512 bench/swarm.sh
#
# KESTRUNE_CLI names the kestrune-cli to measure (default: build-bench/tools/kestrune-cli,
# built with the bench preset when missing). The data (four files) and its .torrent (made by
# mktorrent, announcing to a local opentracker for aria2 <- aria2) are made once and reused.
# Every pair gets fresh 127.x addresses. The downloader is timed as a whole command (start to
# exit) with an empty folder, the seeder's data warm in the page cache; CPU seconds come from
# GNU time (downloader) and /proc/PID/stat before and after (seeder), the seeder's peak memory
# from its VmHWM. Pairs whose programs are missing are left out; TIMEOUT bounds a transfer.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BENCH_DIR=${BENCH_DIR:-/tmp/kestrune-bench-swarm}
SIZE_MIB=${SIZE_MIB:-2048}
TIMEOUT=${TIMEOUT:-600}
MODES=${MODES:-tuned cpu low}
PAIRS=${PAIRS:-k<-lt k<-aria2 lt<-k k<-k}
DATA=$BENCH_DIR/data
TORRENT=$BENCH_DIR/payload.torrent
RESULTS=$BENCH_DIR/results.txt
TIME=/usr/bin/time
PYTHON=/usr/bin/python3
TICKS=$(getconf CLK_TCK)

die() { echo "swarm.sh: $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }
wanted() { case " $PAIRS " in *" $1 "*) return 0 ;; esac; return 1; }

[ -x "$TIME" ] || die "GNU time is missing (apt-get install time)"
have mktorrent || die "mktorrent is missing (apt-get install mktorrent)"

CLI=${KESTRUNE_CLI:-$ROOT/build-bench/tools/kestrune-cli}
if [ ! -x "$CLI" ]; then
  cmake --preset bench -S "$ROOT" >/dev/null
  cmake --build "$ROOT/build-bench" --target kestrune-cli -j2 >/dev/null
fi
[ -x "$CLI" ] || die "no kestrune-cli at $CLI"

HAVE_LT=0
[ -x $PYTHON ] && $PYTHON -c 'import libtorrent' 2>/dev/null && HAVE_LT=1
HAVE_ARIA=0
have aria2c && HAVE_ARIA=1

# ---- the data and its torrent, made once ----
TRACKER_PORT=$((20000 + RANDOM % 20000))
mkdir -p "$DATA/payload"
part_mib=$((SIZE_MIB / 4))
for i in 1 2 3 4; do
  f=$DATA/payload/part$i.bin
  if [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" != $((part_mib * 1048576)) ]; then
    echo "generating $f ($part_mib MiB)" >&2
    head -c $((part_mib * 1048576)) /dev/urandom >"$f"
    rm -f "$TORRENT"
  fi
done
if [ ! -f "$TORRENT" ]; then
  echo "making $TORRENT" >&2
  mktorrent -l 20 -a "http://127.0.0.1:6969/announce" -o "$TORRENT" "$DATA/payload" >/dev/null
fi
BYTES=$((part_mib * 4 * 1048576))
INFO_HASH=$("$CLI" info "$TORRENT" | sed -n 's/^info_hash: //p')

warm() { cat "$DATA"/payload/*.bin >/dev/null; }

PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

# aria2 finds aria2 only through a tracker: opentracker on 127.0.0.1, fixed port in the torrent.
if [ $HAVE_ARIA = 1 ] && have opentracker; then
  mkdir -p "$BENCH_DIR/tracker"
  echo "$INFO_HASH" >"$BENCH_DIR/tracker/whitelist.txt"
  chmod -R a+rX "$BENCH_DIR/tracker"
  opentracker -i 127.0.0.1 -p 6969 -P 6969 -d "$BENCH_DIR/tracker" \
    -w whitelist.txt >"$BENCH_DIR/tracker/log" 2>&1 &
  PIDS+=($!)
  HAVE_TRACKER=1
else
  HAVE_TRACKER=0
fi

# The libtorrent partner is the interop tests' script.
LT_PEER=$ROOT/tests/interop/lt_peer.py

ARIA=(aria2c --no-conf=true --disable-ipv6=true --enable-dht=false --enable-dht6=false
  --bt-enable-lpd=false --enable-peer-exchange=false --file-allocation=none
  --auto-save-interval=0 --summary-interval=0)

pair_no=0
SEED_PID=
# start_seeder KIND IP PORT [KESTRUNE_SETTING...]: starts it on the warm data, waits until it
# seeds; sets SEED_PID.
start_seeder() {
  local kind=$1 ip=$2 port=$3 log=$BENCH_DIR/seed.log
  shift 3
  case $kind in
    kestrune)
      "$CLI" download "$TORRENT" "$DATA" --seed --bind "$ip" --port "$port" "$@" >"$log" 2>&1 &
      SEED_PID=$!
      ready="^complete: " ;;
    libtorrent)
      $PYTHON "$LT_PEER" seed "$TORRENT" "$DATA" "$ip" "$port" >"$log" 2>&1 &
      SEED_PID=$!
      ready="^ready" ;;
    aria2)
      "${ARIA[@]}" --interface="$ip" --listen-port="$port" --dir="$DATA" \
        --bt-seed-unverified=true --seed-ratio=0.0 --seed-time=60 "$TORRENT" >"$log" 2>&1 &
      SEED_PID=$!
      ready="listening on TCP port" ;;
  esac
  PIDS+=("$SEED_PID")
  for _ in $(seq 1200); do
    grep -q "$ready" "$log" && return 0
    kill -0 "$SEED_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$log" >&2
  return 1
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# pair SEEDER DOWNLOADER MODE: one transfer, recorded in $RESULTS.
pair() {
  local seeder=$1 getter=$2 mode=$3 settings=()
  case $mode in
    tuned) settings=(--set net.low_cpu=0 --set diskio.sleep=0) ;;
    cpu) settings=(--set net.low_cpu=0) ;;
  esac
  pair_no=$((pair_no + 1))
  local net=127.$((100 + RANDOM % 100)).$pair_no
  local sip=$net.1 sport=$((20000 + RANDOM % 20000)) gip=$net.2 gport=$((20000 + RANDOM % 20000))
  local dir=$BENCH_DIR/get
  rm -rf "$dir"
  mkdir -p "$dir"
  warm
  local seed_settings=() get_settings=()
  [ "$seeder" = kestrune ] && seed_settings=("${settings[@]}")
  [ "$getter" = kestrune ] && get_settings=("${settings[@]}")
  start_seeder "$seeder" "$sip" "$sport" "${seed_settings[@]}" ||
    { echo "$seeder did not start seeding" >&2; return 0; }
  local cpu0
  cpu0=$(cpu_ticks "$SEED_PID")
  local cmd
  case $getter in
    kestrune) cmd=("$CLI" download "$TORRENT" "$dir" --bind "$gip" --port "$gport"
                   --peer "$sip:$sport" "${get_settings[@]}") ;;
    libtorrent) cmd=($PYTHON "$LT_PEER" get "$TORRENT" "$dir" "$gip" "$gport"
                     "$sip:$sport") ;;
    aria2) cmd=("${ARIA[@]}" --interface="$gip" --listen-port="$gport" --dir="$dir"
                --seed-time=0 "$TORRENT") ;;
  esac
  local ok=1
  timeout "$TIMEOUT" "$TIME" -f "%e %U %S %M" -o "$BENCH_DIR/time.out" "${cmd[@]}" \
    >"$BENCH_DIR/get.log" 2>&1 || ok=0
  local cpu1 hwm
  cpu1=$(cpu_ticks "$SEED_PID" 2>/dev/null || echo "$cpu0")
  hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$SEED_PID/status" 2>/dev/null || echo 0)
  kill "$SEED_PID" 2>/dev/null || true
  wait "$SEED_PID" 2>/dev/null || true
  local label="$getter<-$seeder"
  if [ $ok = 0 ]; then
    echo "$label ($mode): the download failed or timed out; last lines:" >&2
    tail -n 5 "$BENCH_DIR/get.log" >&2
    return 0
  fi
  # The download must be whole: compare sizes and a checksum of one file.
  if ! cmp -s "$dir/payload/part4.bin" "$DATA/payload/part4.bin"; then
    echo "$label ($mode): the downloaded data differ" >&2
    return 0
  fi
  read -r secs user sys _ <"$BENCH_DIR/time.out"
  echo "$label $mode $secs $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') \
$(awk -v a="$cpu0" -v b="$cpu1" -v t="$TICKS" 'BEGIN { print (b - a) / t }') $hwm" >>"$RESULTS"
  echo "$label ($mode): $secs s" >&2
}

: >"$RESULTS"
[ $HAVE_LT = 1 ] && pair libtorrent libtorrent rival
[ $HAVE_ARIA = 1 ] && [ $HAVE_TRACKER = 1 ] && pair aria2 aria2 rival
for mode in $MODES; do
  [ $HAVE_LT = 1 ] && wanted "k<-lt" && pair libtorrent kestrune $mode
  [ $HAVE_ARIA = 1 ] && wanted "k<-aria2" && pair aria2 kestrune $mode
  [ $HAVE_LT = 1 ] && wanted "lt<-k" && pair kestrune libtorrent $mode
  wanted "k<-k" && pair kestrune kestrune $mode
done

# ---- the table ----
awk -v bytes="$BYTES" -v size="$SIZE_MIB" '
  { label[NR] = $1; mode[NR] = $2; secs[NR] = $3; gcpu[NR] = $4; scpu[NR] = $5; kib[NR] = $6
    if ($1 == "libtorrent<-libtorrent") base = $3 }
  END {
    gib = bytes / 1073741824
    printf "%d MiB in 1 MiB pieces, one seeder and one downloader on loopback\n", size
    printf "mode (Kestrune pairs): tuned = net.low_cpu=0 diskio.sleep=0, cpu = net.low_cpu=0,\n"
    printf "  low = the defaults (low-CPU mode, 500 ms disk pause)\n"
    printf "%-24s %5s %8s %7s %9s %13s %13s %10s\n", "downloader<-seeder", "mode", "seconds",
           "MB/s", "vs lt<-lt", "get CPU s/GiB", "seed CPU s/GiB", "seed MiB"
    for (i = 1; i <= NR; i++) {
      s = secs[i] > 0 ? secs[i] : 0.01
      printf "%-24s %5s %8.2f %7.0f %8.2fx %13.2f %13.2f %10.1f\n", label[i], mode[i], secs[i],
             bytes / s / 1e6, base == "" ? 0 : secs[i] / base, gcpu[i] / gib, scpu[i] / gib,
             kib[i] / 1024
    }
  }' "$RESULTS"
