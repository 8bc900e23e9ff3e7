# shellcheck shell=bash
# The start every bench script shares; source it first: . "$(dirname "$0")/lib.sh"
# Sets ROOT (the source tree), TIME (GNU time) and PYTHON, and defines the helpers below.
# Messages name the script that sourced this file.

ROOT=$(cd "$(dirname "$0")/.." && pwd)
TIME=/usr/bin/time
PYTHON=/usr/bin/python3

die() { echo "$(basename "$0"): $*" >&2; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }
have_libtorrent() { [ -x $PYTHON ] && $PYTHON -c 'import libtorrent' 2>/dev/null; }
need_gnu_time() { [ -x "$TIME" ] || die "GNU time is missing (apt-get install time)"; }

# bench_program VAR GIVEN TARGET PATH: sets VAR to the program GIVEN or, when GIVEN is empty,
# to the bench preset's build-bench/PATH; builds TARGET with the bench preset when that
# program is missing, and dies when it still is.
bench_program() {
  local prog=${2:-$ROOT/build-bench/$4}
  if [ ! -x "$prog" ]; then
    cmake --preset bench -S "$ROOT" >/dev/null
    cmake --build "$ROOT/build-bench" --target "$3" -j2 >/dev/null
  fi
  [ -x "$prog" ] || die "no $3 at $prog"
  printf -v "$1" '%s' "$prog"
}

# make_parts FOLDER MIB: four files part1.bin .. part4.bin of random bytes, MIB / 4 MiB each,
# in FOLDER; a file of the right size is kept. Succeeds when it wrote any (so callers test
# it with `if`, where `set -e` does not reach into it: it dies on its own failures).
make_parts() {
  local part_mib=$(($2 / 4)) wrote=1 f
  mkdir -p "$1" || die "cannot make $1"
  for i in 1 2 3 4; do
    f=$1/part$i.bin
    if [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" != $((part_mib * 1048576)) ]; then
      echo "generating $f ($part_mib MiB)" >&2
      head -c $((part_mib * 1048576)) /dev/urandom >"$f" || die "cannot write $f"
      wrote=0
    fi
  done
  return $wrote
}
