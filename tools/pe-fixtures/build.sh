#!/usr/bin/env bash
# Builds the PE fixtures of the analysis tests with mingw-w64 and writes them
# to tests/fixtures/pe/. The outputs are committed; run this again only when
# the sources here change. Freestanding (no CRT) keeps the images small and
# their layout stable; --no-insert-timestamp and fixed image bases make
# them reproducible (the same bytes from any output folder).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../../tests/fixtures/pe"}
cc=${CC_MINGW:-x86_64-w64-mingw32-gcc}
mkdir -p "$out"

common=(-Os -ffreestanding -nostdlib -fno-asynchronous-unwind-tables -funwind-tables
        -Wl,--no-insert-timestamp -Wl,--dynamicbase -Wl,--enable-long-section-names -s)

"$cc" "${common[@]}" -Wl,--image-base,0x140000000 -Wl,-e,fixture_entry -o "$out/fixture_program.exe" "$here/fixture_program.c"
"$cc" "${common[@]}" -shared -Wl,--disable-auto-image-base -Wl,--image-base,0x180000000 -Wl,-e,fixture_dll_entry -o "$out/fixture_library.dll" "$here/fixture_library.c"
ls -l "$out"
