#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, ASan and UBSan, and runs them.
#
# The targets and what they link are the list in fuzz/CMakeLists.txt, the
# same one the tests' corpus replay is built from: this script configures
# the whole tree with KELBRIN_FUZZ=ON under fuzz/build/ (every library
# instrumented for coverage) and builds the target "fuzz_targets".
#
# Usage:
#   fuzz/build.sh build               # build only
#   fuzz/build.sh run [seconds] [target...]
#       run each target (all by default) for the given time (default 60),
#       FUZZ_PARALLEL at a time (default 2) at the lowest priority, from the
#       committed corpus plus the hostile inputs too large to commit (written
#       by fuzz/seeds.py --large); new
#       inputs go to fuzz/build/corpus/<target>, findings to
#       fuzz/build/findings/<target>, the log to fuzz/build/logs/<target>.log;
#       exits 1 when any target stopped on a finding. Temporary files go
#       to FUZZ_TMPDIR (default /dev/shm where it exists)
#   fuzz/build.sh merge [target...]
#       minimizes fuzz/corpus/<target> together with the inputs the runs
#       found and the seeds (fuzz/seeds.py), in place: a small set of inputs
#       that reach every edge (hit counts aside, or the corpora would grow
#       by thousands of files), plus every input named by hand (a finding,
#       kept whatever it covers)
# Needs clang-19 and its runtime (KELBRIN_BENCH_DEPS=1 scripts/install-deps).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/build"
mode=${1:-build}
[[ $# -gt 0 ]] && shift

if [[ -z "${CXX:-}" ]]; then
  # clang 14 lacks what libstdc++ 12 needs for std::expected; prefer 19.
  CXX=$(command -v clang++-19 || command -v clang++)
fi
CC=${CC:-${CXX/clang++/clang}}

build() {
  mkdir -p "$out"
  # clang warns where g++ does not (libstdc++ 12 headers), so its warnings
  # stay warnings here: the compiler is called through a wrapper that ends
  # every command line with -Wno-error.
  printf '#!/bin/sh\nexec %s "$@" -Wno-error\n' "$CXX" >"$out/cxx"
  printf '#!/bin/sh\nexec %s "$@" -Wno-error\n' "$CC" >"$out/cc"
  chmod +x "$out/cxx" "$out/cc"
  local flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
  if [[ ! -f "$out/tree/build.ninja" ]]; then
    cmake -S "$root" -B "$out/tree" -G Ninja -DCMAKE_BUILD_TYPE=None -DKELBRIN_TESTS=OFF -DKELBRIN_FUZZ=ON \
      -DCMAKE_CXX_COMPILER="$out/cxx" -DCMAKE_C_COMPILER="$out/cc" \
      -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
  fi
  cmake --build "$out/tree" -j"${FUZZ_JOBS:-3}" --target fuzz_targets
}

targets() {
  if (($# > 0)); then printf '%s\n' "$@"; return; fi
  sed -n 's/^kelbrin_fuzz_target(\([a-z0-9_]*\) .*/\1/p' "$here/CMakeLists.txt"
}

options() {
  local t=$1
  local o=(-rss_limit_mb=4096 -timeout=120 -print_final_stats=1)
  if [[ -f "$here/$t.dict" ]]; then
    o+=(-dict="$here/$t.dict")
  elif grep -q "^kelbrin_fuzz_target($t .*# JSON" "$here/CMakeLists.txt"; then
    o+=(-dict="$here/json.dict")
  fi
  printf '%s\n' "${o[@]}"
}

# Where the targets keep their temporary files (the bundle target's store):
# memory when the machine offers it, so a run is not paced by fsync.
fuzz_tmpdir() {
  if [[ -n "${FUZZ_TMPDIR:-}" ]]; then
    echo "$FUZZ_TMPDIR"
  elif [[ -d /dev/shm && -w /dev/shm ]]; then
    echo /dev/shm
  else
    echo "${TMPDIR:-/tmp}"
  fi
}

run_one() {
  local t=$1 seconds=$2
  mkdir -p "$out/corpus/$t" "$out/findings/$t" "$out/logs"
  mapfile -t o < <(options "$t")
  if ! TMPDIR=$(fuzz_tmpdir) nice -n 19 "$out/tree/fuzz/${t}_fuzz" "${o[@]}" -max_total_time="$seconds" \
    -artifact_prefix="$out/findings/$t/" "$out/corpus/$t" "$here/corpus/$t" \
    >"$out/logs/$t.log" 2>&1; then
    echo "fuzz: $t stopped with a finding (see $out/logs/$t.log)"
    echo "$t" >>"$out/logs/stopped"
  fi
  grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$out/logs/$t.log" |
    sed "s/^/$t: /" || true
}

case "$mode" in
  build) build ;;
  run)
    seconds=${1:-60}
    [[ $# -gt 0 ]] && shift
    if [[ ! "$seconds" =~ ^[0-9]+$ ]]; then
      echo "build.sh: run takes the seconds first, not '$seconds'" >&2
      exit 2
    fi
    build
    python3 "$here/seeds.py" "$out/corpus" --large
    mkdir -p "$out/logs" && rm -f "$out/logs/stopped"
    mapfile -t list < <(targets "$@")
    parallel=${FUZZ_PARALLEL:-2}
    for t in "${list[@]}"; do
      while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
      run_one "$t" "$seconds" &
    done
    wait
    # A finding fails the command, once every target has had its turn.
    if [[ -s "$out/logs/stopped" ]]; then
      echo "fuzz: findings in $(sort "$out/logs/stopped" | tr '\n' ' ')" >&2
      exit 1
    fi
    ;;
  merge)
    build
    mapfile -t list < <(targets "$@")
    python3 "$here/seeds.py" "$out/seeds"
    mkdir -p "$out/logs"
    for t in "${list[@]}"; do
      mkdir -p "$here/corpus/$t" "$out/corpus/$t" "$out/seeds/$t"
      rm -rf "$out/merged/$t" && mkdir -p "$out/merged/$t"
      # libFuzzer names what it keeps by its SHA-1; any other name was given
      # by hand and stays.
      for f in "$here/corpus/$t"/*; do
        if [[ -f "$f" && ! "$(basename "$f")" =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$out/merged/$t/"; fi
      done
      mapfile -t o < <(options "$t")
      TMPDIR=$(fuzz_tmpdir) nice -n 19 "$out/tree/fuzz/${t}_fuzz" "${o[@]}" -merge=1 -use_counters=0 "$out/merged/$t" \
        "$here/corpus/$t" "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.merge.log" 2>&1
      rm -rf "$here/corpus/$t" && mv "$out/merged/$t" "$here/corpus/$t"
      echo "$t: $(ls "$here/corpus/$t" | wc -l) inputs, $(du -sk --apparent-size "$here/corpus/$t" | cut -f1) KiB"
    done
    ;;
  *) echo "build.sh: unknown mode $mode (build, run or merge)" >&2; exit 2 ;;
esac
