#!/bin/sh
# run_fuzzer.sh BINARY CORPUS_DIR WORK_DIR SECONDS
# Replays the saved inputs, then fuzzes for a bounded time from a scratch copy of them.
set -e
bin=$1; corpus=$2; work=$3; seconds=$4
rm -rf "$work"; mkdir -p "$work/corpus"
if [ -d "$corpus" ] && [ -n "$(ls -A "$corpus" 2>/dev/null)" ]; then
  "$bin" -runs=0 "$corpus"
  cp "$corpus"/* "$work/corpus/" 2>/dev/null || true
fi
cd "$work"
exec "$bin" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 corpus
