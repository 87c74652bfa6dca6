#!/usr/bin/env bash
# Builds and runs the fuzzers (JSON reader/writers; core text and hex;
# document validation and the schema validator; the runtime and analysis
# document readers) with clang, libFuzzer, ASan and UBSan.
# Not part of the main build: the libraries the last two targets need are
# built by CMake under fuzz/build/libs with the fuzzing instrumentation.
# Usage:
#   fuzz/build.sh                # build only
#   fuzz/build.sh -runs=5000000  # build, then run with these libFuzzer flags
#   FUZZ_TARGET=schema fuzz/build.sh -max_total_time=600 -timeout=10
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

# The areas' own libraries, instrumented. clang warns where g++ does not
# (libstdc++ 12 headers), so its warnings stay warnings here.
libs="$out/libs"
printf '#!/bin/sh\nexec %s "$@" -Wno-error\n' "$CXX" > "$out/cxx"
printf '#!/bin/sh\nexec %s "$@" -Wno-error\n' "${CXX/clang++/clang}" > "$out/cc"
chmod +x "$out/cxx" "$out/cc"
lib_flags="-O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
if [[ ! -f "$libs/build.ninja" ]]; then
  cmake -S "$root" -B "$libs" -G Ninja -DCMAKE_BUILD_TYPE=None -DKELBRIN_TESTS=OFF \
    -DCMAKE_CXX_COMPILER="$out/cxx" -DCMAKE_C_COMPILER="$out/cc" -DCMAKE_CXX_FLAGS="$lib_flags" -DCMAKE_C_FLAGS="$lib_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$libs" -j"${FUZZ_JOBS:-3}" --target kelbrin_analysis kelbrin_runtime kelbrin_schema
area_libs=(-Wl,--start-group
           "$libs/src/analysis/libkelbrin_analysis.a" "$libs/src/runtime/libkelbrin_runtime.a"
           "$libs/src/schema/libkelbrin_schema.a" "$libs/src/platform/libkelbrin_platform.a"
           "$libs/src/json/libkelbrin_json.a" "$libs/src/core/libkelbrin_core.a"
           "$libs/src/core/libkelbrin_json_value.a" -Wl,--end-group
           $(pkg-config --libs libpcre2-8) -lZydis -lcrypto)
"$CXX" "${flags[@]}" "$here/schema_fuzz.cpp" "${area_libs[@]}" -o "$out/schema_fuzz"
"$CXX" "${flags[@]}" "$here/records_fuzz.cpp" "${area_libs[@]}" -o "$out/records_fuzz"

# A few seeds so the run starts from real shapes.
seed() { printf '%s' "$2" > "$corpus/seed-$1"; }
seed object '{"sequence":1,"operation":"read","request":{"address":"0x7ff6a000","size":4096},"response":{"dataHex":"00ff"}}'
seed numbers '[0,-0,1.5e-7,1e16,18446744073709551615,-9223372036854775808,1e400,1e-400,0.00001]'
seed strings '["\u00e9\ud83d\ude00","\n\t\"\\\/","\u0000\u001f"]'
seed nested '[[[[{"a":[{"b":null}]}]]]]'
seed literals '[true,false,null]'

# Seeds for the document targets: every template, the examples and the
# documents the end-to-end tests keep. The schema target's first byte picks
# a kind, so each of its seeds gets one in front.
mkdir -p "$here/corpus/schema" "$here/corpus/records"
python3 - "$root" "$here/corpus" <<'PY'
import glob, json, os, sys
root, corpus = sys.argv[1], sys.argv[2]
docs = {"template-" + t["name"]: t["document"]
        for t in json.load(open(os.path.join(root, "src/schema/catalog/templates.json")))}
for path in glob.glob(os.path.join(root, "examples/*.json")) + \
        glob.glob(os.path.join(root, "tests/e2e/golden/**/*.json"), recursive=True):
    try:
        docs["file-" + os.path.relpath(path, root).replace("/", "-")] = json.load(open(path))
    except ValueError:
        pass
# [schema, instance] pairs for the validator's own compile entry point.
pairs = {
    "pair-keywords": [{"type": "object", "required": ["a"], "properties": {"a": {"type": "integer",
                       "minimum": 0, "maximum": 9}}, "additionalProperties": {"type": "string",
                       "minLength": 1, "maxLength": 3}, "minProperties": 1, "maxProperties": 4,
                       "propertyNames": {"pattern": "^[a-z]+$"}}, {"a": 3, "b": "xy"}],
    "pair-applicators": [{"anyOf": [{"const": 1}, {"enum": [2, "x"]}], "oneOf": [True, {"not": {}}],
                          "allOf": [{"if": {"type": "integer"}, "then": {"minimum": 1},
                                     "else": {"type": "string"}}]}, 2],
    "pair-arrays": [{"type": "array", "items": {"$ref": "#/$defs/n"}, "minItems": 1, "maxItems": 5,
                     "uniqueItems": True, "$defs": {"n": {"type": ["number", "null"]}}}, [1, 2.5, None]],
    "pair-pattern": [{"pattern": "^(a|aa)+$"}, "a" * 40 + "!"],
}
for name, pair in pairs.items():
    docs[name] = pair
for i, (name, doc) in enumerate(sorted(docs.items())):
    text = json.dumps(doc, separators=(",", ":")).encode()
    open(os.path.join(corpus, "records", "seed-" + name), "wb").write(text)
    open(os.path.join(corpus, "schema", "seed-" + name), "wb").write(bytes([i % 256]) + text)
PY

# FUZZ_TARGET picks the target to run: json (the default), text, schema or
# records.
if (($# > 0)); then
  target=${FUZZ_TARGET:-json}
  case "$target" in
    json) "$out/json_fuzz" -dict="$here/json.dict" "$@" "$corpus" ;;
    text) mkdir -p "$here/corpus/text"; "$out/text_fuzz" "$@" "$here/corpus/text" ;;
    schema|records) "$out/${target}_fuzz" -dict="$here/json.dict" "$@" "$here/corpus/$target" ;;
    *) echo "build.sh: unknown FUZZ_TARGET $target" >&2; exit 2 ;;
  esac
fi
