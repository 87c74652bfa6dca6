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
"$cc" "${common[@]}" -Wl,--disable-reloc-section -Wl,--image-base,0x10000000 -Wl,-e,fixture_entry -o "$out/jump_table_program.exe" "$here/jump_table_program.S"

# The versioned program, A and B. A second link keeps its symbols, which nm
# lists as the oracle of the locator tests; the symbol table lies past the
# mapped sections, so both links share every address.
nm=${NM_MINGW:-x86_64-w64-mingw32-nm}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
symbols='^(local_player|player_storage|banner|legacy_banner|moved_table|log_text|player_health|scaled_mana|announce|legacy_checksum|moved_code|fixture_entry)$'
for version in a b; do
  defines=()
  [ "$version" = b ] && defines=(-DVERSION_B)
  link=(-Wl,--image-base,0x140000000 -Wl,-e,fixture_entry "${defines[@]}" "$here/versioned_program.c")
  "$cc" "${common[@]}" -o "$out/versioned_program_$version.exe" "${link[@]}"
  "$cc" "${common[@]/#-s/-g0}" -o "$scratch/versioned_program_$version.exe" "${link[@]}"
  "$nm" "$scratch/versioned_program_$version.exe" | awk -v re="$symbols" '$3 ~ re {print $1, $3}' |
    LC_ALL=C sort -k2 > "$out/versioned_program_$version.symbols"
done

# The versioned DLL, A and B, listed the same way (addresses from 0x180000000).
dll_symbols='^(dll_counter|dll_shift|dll_table|dll_lookup|dll_read_counter|dll_table_entry|dll_mix)$'
for version in a b; do
  defines=()
  [ "$version" = b ] && defines=(-DVERSION_B)
  link=(-shared -Wl,--disable-auto-image-base -Wl,--image-base,0x180000000 -Wl,-e,versioned_dll_entry
        "${defines[@]}" "$here/versioned_library.c")
  "$cc" "${common[@]}" -o "$out/versioned_library_$version.dll" "${link[@]}"
  "$cc" "${common[@]/#-s/-g0}" -o "$scratch/versioned_library_$version.dll" "${link[@]}"
  "$nm" "$scratch/versioned_library_$version.dll" | awk -v re="$dll_symbols" '$3 ~ re {print $1, $3}' |
    LC_ALL=C sort -k2 > "$out/versioned_library_$version.symbols"
done
# The conflict program, A and B, listed the same way.
conflict_symbols='^(local_player|player_storage|reset_player|player_level|player_mana|scaled_mana|player_healed|conflict_entry)$'
for version in a b; do
  defines=()
  [ "$version" = b ] && defines=(-DVERSION_B)
  link=(-Wl,--image-base,0x140000000 -Wl,-e,conflict_entry "${defines[@]}" "$here/conflict_program.c")
  "$cc" "${common[@]}" -o "$out/conflict_program_$version.exe" "${link[@]}"
  "$cc" "${common[@]/#-s/-g0}" -o "$scratch/conflict_program_$version.exe" "${link[@]}"
  "$nm" "$scratch/conflict_program_$version.exe" | awk -v re="$conflict_symbols" '$3 ~ re {print $1, $3}' |
    LC_ALL=C sort -k2 > "$out/conflict_program_$version.symbols"
done
# The twin getters, A (-O2) and B (-O1), listed the same way.
twin_symbols='^(player|player_level|player_health|twin_entry)$'
for version in a b; do
  defines=(-O2)
  [ "$version" = b ] && defines=(-O1 -DVERSION_B)
  link=(-Wl,--image-base,0x140000000 -Wl,-e,twin_entry "$here/twin_getters.c")
  "$cc" "${common[@]}" "${defines[@]}" -o "$out/twin_getters_$version.exe" "${link[@]}"
  "$cc" "${common[@]/#-s/-g0}" "${defines[@]}" -o "$scratch/twin_getters_$version.exe" "${link[@]}"
  "$nm" "$scratch/twin_getters_$version.exe" | awk -v re="$twin_symbols" '$3 ~ re {print $1, $3}' |
    LC_ALL=C sort -k2 > "$out/twin_getters_$version.symbols"
done
ls -l "$out"
