#!/usr/bin/env bash
# Torrent creation: `kestrune-cli create` side by side with mktorrent (one thread and its
# default), transmission-create and libtorrent's python bindings making a .torrent of the
# same data with the same piece size, cache warm.
#
#   bench/create.sh                  # 2 GiB in 1 MiB pieces, and 2000 small files
#   BENCH_DIR=/data/b SIZE_MIB=512 REPEAT=1 bench/create.sh
#
# KESTRUNE_CLI names the kestrune-cli to measure (default: build-bench/tools/kestrune-cli,
# built with the bench preset when missing). The data is generated once under $BENCH_DIR
# (default /tmp/kestrune-bench-create) and reused. Each program runs REPEAT times (default
# 3) per data set; the best wall time counts, with its peak resident memory (GNU time).
# Rivals that are not installed are left out.
set -euo pipefail

. "$(dirname "$0")/lib.sh"
BENCH_DIR=${BENCH_DIR:-/tmp/kestrune-bench-create}
SIZE_MIB=${SIZE_MIB:-2048}
REPEAT=${REPEAT:-3}
BIG=$BENCH_DIR/big
MANY=$BENCH_DIR/many
OUT=$BENCH_DIR/out.torrent
RESULTS=$BENCH_DIR/results.txt

need_gnu_time
bench_program CLI "${KESTRUNE_CLI:-}" kestrune-cli tools/kestrune-cli

# ---- the data, generated once ----
# Four files of SIZE_MIB / 4 in one folder.
make_parts "$BIG/payload" "$SIZE_MIB" || true
# 2000 files of 1 to 100 KiB (about 100 MB) in 20 folders of 100.
if [ ! -f "$MANY/.done" ]; then
  echo "generating $MANY (2000 files)" >&2
  rm -rf "$MANY"
  mkdir -p "$MANY/payload"
  seed=1
  for d in $(seq -w 0 19); do
    mkdir -p "$MANY/payload/d$d"
    for f in $(seq -w 0 99); do
      seed=$(((seed * 1103515245 + 12345) % 2147483648))
      head -c $((1024 + seed % (99 * 1024))) /dev/urandom >"$MANY/payload/d$d/f$f.dat"
    done
  done
  touch "$MANY/.done"
fi

# libtorrent's maker as a script: content, output, piece size.
cat >"$BENCH_DIR/lt_create.py" <<'PY'
import sys, os, libtorrent as lt
content, out, piece = sys.argv[1], sys.argv[2], int(sys.argv[3])
fs = lt.file_storage()
lt.add_files(fs, content)
ct = lt.create_torrent(fs, piece, flags=lt.create_torrent.v1_only)
lt.set_piece_hashes(ct, os.path.dirname(os.path.abspath(content)))
open(out, 'wb').write(lt.bencode(ct.generate()))
PY

# Runs a command under GNU time; prints "seconds peak_kib cpu_seconds", or nothing when it
# failed.
timed() {
  local out=$BENCH_DIR/time.out
  if ! "$TIME" -f "%e %M %U %S" -o "$out" "$@" >"$BENCH_DIR/last.out" 2>"$BENCH_DIR/last.err"; then
    tail -n 3 "$BENCH_DIR/last.err" >&2
    return 1
  fi
  awk '{ printf "%s %s %.2f\n", $1, $2, $3 + $4 }' "$out"
}

# run_once SET NAME COMMAND...: one run, data warm, no output file before; appends
# "SET NAME SECONDS PEAK_KIB CPU_SECONDS" to the raw results.
run_once() {
  local set=$1 name=$2 secs kib cpu
  shift 2
  rm -f "$OUT"
  cat "$data"/payload/* "$data"/payload/*/* >/dev/null 2>&1 || true
  read -r secs kib cpu < <(timed "$@") || { echo "$name failed" >&2; return 0; }
  [ -s "$OUT" ] || { echo "$name wrote no torrent" >&2; return 0; }
  echo "$set $name $secs $kib $cpu" >>"$RESULTS.raw"
}

# The programs take turns, REPEAT rounds, so that a change in the machine's load falls on
# all of them alike; the best time of each counts.
: >"$RESULTS.raw"
for _ in $(seq "$REPEAT"); do
  for set in big many; do
    if [ $set = big ]; then data=$BIG piece=1048576; else data=$MANY piece=262144; fi
    log2=$(awk -v p=$piece 'BEGIN { print log(p) / log(2) }')
    src=$data/payload
    run_once $set kestrune "$CLI" create "$src" -o "$OUT" -l $piece
    if have mktorrent; then
      run_once $set "mktorrent-t1" mktorrent -t 1 -l "$log2" -o "$OUT" "$src"
      run_once $set "mktorrent" mktorrent -l "$log2" -o "$OUT" "$src"
    fi
    if have transmission-create; then
      run_once $set transmission transmission-create -s $((piece / 1024)) -o "$OUT" "$src"
    fi
    if have_libtorrent; then
      run_once $set libtorrent $PYTHON "$BENCH_DIR/lt_create.py" "$src" "$OUT" $piece
    fi
  done
done
# Best time per program and set (with that run's memory and the least CPU time of all runs),
# in the order of first appearance.
awk '{ k = $1 " " $2
       if (!(k in best)) { order[++n] = k; best[k] = $3; kib[k] = $4; cpu[k] = $5 }
       if ($3 < best[k]) { best[k] = $3; kib[k] = $4 }
       if ($5 < cpu[k]) cpu[k] = $5 }
     END { for (i = 1; i <= n; i++) print order[i], best[order[i]], kib[order[i]], cpu[order[i]] }' \
  "$RESULTS.raw" >"$RESULTS"

# ---- the table ----
for set in big many; do
  bytes=$(du -sb --apparent-size "$([ $set = big ] && echo "$BIG" || echo "$MANY")/payload" | cut -f1)
  awk -v set=$set -v bytes="$bytes" '
    $1 == set { n++; name[n] = $2; secs[n] = $3; kib[n] = $4; cpu[n] = $5
                if ($2 == "mktorrent-t1") t1 = $3
                if ($2 == "mktorrent") tn = $3 }
    END {
      if (set == "big") printf "\n%d MiB in 4 files, 1 MiB pieces, warm cache\n", bytes / 1048576
      else printf "\n2000 files, %d MiB, 256 KiB pieces, warm cache\n", bytes / 1048576
      printf "%-14s %9s %9s %10s %8s %13s %13s\n", "program", "seconds", "MB/s", "peak MiB",
             "CPU s", "vs mktorrent-t1", "vs mktorrent"
      for (i = 1; i <= n; i++) {
        s = secs[i] > 0 ? secs[i] : 0.01
        printf "%-14s %9.2f %9.0f %10.1f %8.2f %14.2fx %12.2fx\n", name[i], secs[i],
               bytes / s / 1e6, kib[i] / 1024, cpu[i], t1 ? secs[i] / t1 : 0, tn ? secs[i] / tn : 0
      }
    }' "$RESULTS"
done
