#!/bin/sh
# run_fuzzer.sh BINARY CORPUS_DIR WORK_DIR SECONDS
# Replays the saved inputs, then fuzzes for a bounded time from a scratch copy of them. On
# a failure the last lines of the fuzzer's output and every input it saved are printed
# first, so the log alone is enough to reproduce it.
set -e
bin=$1; corpus=$2; work=$3; seconds=$4
rm -rf "$work"; mkdir -p "$work/corpus"
if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus" 2>/dev/null)" ]; then
  "$bin" -runs=0 "$corpus"
  cp "$corpus"/* "$work/corpus/" 2>/dev/null || true
fi
cd "$work"
status=0
"$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
  corpus > fuzz.log 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "fuzzer exited with $status; its last lines:"
  grep -v "^#[0-9]" fuzz.log | tail -n 60
  for f in crash-* leak-* timeout-* oom-* slow-unit-*; do
    [ -f "$f" ] || continue
    echo "saved input $f:"
    od -A x -t x1z "$f" | head -n 40
  done
  exit "$status"
fi
tail -n 12 fuzz.log
