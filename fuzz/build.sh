#!/usr/bin/env bash
# Builds and runs the fuzzers (JSON reader/writers; core text and hex) with
# clang, libFuzzer, ASan and UBSan.
# Not part of the main build. Usage:
#   fuzz/build.sh                # build only
#   fuzz/build.sh -runs=5000000  # build, then run with these libFuzzer flags
# Needs clang-19 and its runtime (KELBRIN_BENCH_DEPS=1 scripts/install-deps).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
out="$here/build"
corpus="$here/corpus/json"
mkdir -p "$out" "$corpus"

if [[ -z "${CXX:-}" ]]; then
  # clang 14 lacks what libstdc++ 12 needs for std::expected; prefer 19.
  CXX=$(command -v clang++-19 || command -v clang++)
fi
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root/src")
core=("$root/src/core/error.cpp" "$root/src/core/text.cpp" "$root/src/core/hex.cpp"
      "$root/src/json/value.cpp")
"$CXX" "${flags[@]}" "$here/json_fuzz.cpp" "$root/src/json/reader.cpp" "$root/src/json/writer.cpp" \
  "${core[@]}" -o "$out/json_fuzz"
"$CXX" "${flags[@]}" "$here/text_fuzz.cpp" "${core[@]}" -o "$out/text_fuzz"

# A few seeds so the run starts from real shapes.
seed() { printf '%s' "$2" > "$corpus/seed-$1"; }
seed object '{"sequence":1,"operation":"read","request":{"address":"0x7ff6a000","size":4096},"response":{"dataHex":"00ff"}}'
seed numbers '[0,-0,1.5e-7,1e16,18446744073709551615,-9223372036854775808,1e400,1e-400,0.00001]'
seed strings '["\u00e9\ud83d\ude00","\n\t\"\\\/","\u0000\u001f"]'
seed nested '[[[[{"a":[{"b":null}]}]]]]'
seed literals '[true,false,null]'

# FUZZ_TARGET=text runs the text target instead of the JSON one.
if (($# > 0)); then
  if [[ "${FUZZ_TARGET:-json}" == text ]]; then
    mkdir -p "$here/corpus/text"
    "$out/text_fuzz" "$@" "$here/corpus/text"
  else
    "$out/json_fuzz" -dict="$here/json.dict" "$@" "$corpus"
  fi
fi
