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

# The versioned programs, each built as A and B from one source (B with
# -DVERSION_B). A second link keeps the symbols, which nm lists as the
# oracle of the locator tests; the symbol table lies past the mapped
# sections, so both links share every address.
nm=${NM_MINGW:-x86_64-w64-mingw32-nm}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# pair NAME EXT SYMBOLS LINK...: NAME_a.EXT, NAME_b.EXT and their listings
# of the symbols the pattern SYMBOLS matches; $a_options and $b_options
# are the compiler options of each.
pair() {
  local name=$1 ext=$2 re=$3 version
  shift 3
  for version in a b; do
    local options=("${a_options[@]}")
    [ "$version" = b ] && options=("${b_options[@]}" -DVERSION_B)
    local file=${name}_$version.$ext
    "$cc" "${common[@]}" "${options[@]}" -o "$out/$file" "$@"
    "$cc" "${common[@]/#-s/-g0}" "${options[@]}" -o "$scratch/$file" "$@"
    "$nm" "$scratch/$file" | awk -v re="$re" '$3 ~ re {print $1, $3}' |
      LC_ALL=C sort -k2 > "$out/${name}_$version.symbols"
  done
}
a_options=()
b_options=()
pair versioned_program exe \
  '^(local_player|player_storage|banner|legacy_banner|moved_table|log_text|player_health|scaled_mana|announce|legacy_checksum|moved_code|fixture_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,fixture_entry "$here/versioned_program.c"
# The versioned DLL (addresses from 0x180000000).
pair versioned_library dll \
  '^(dll_counter|dll_shift|dll_table|dll_lookup|dll_read_counter|dll_table_entry|dll_mix)$' \
  -shared -Wl,--disable-auto-image-base -Wl,--image-base,0x180000000 -Wl,-e,versioned_dll_entry \
  "$here/versioned_library.c"
# The conflict program.
pair conflict_program exe \
  '^(local_player|player_storage|reset_player|player_level|player_mana|scaled_mana|player_healed|conflict_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,conflict_entry "$here/conflict_program.c"
# The layout program: an item that grows, offsets under other roots.
pair layout_program exe \
  '^(item_table|g_inventory|g_hero|first_item_id|item_count_at|inventory_count|hero_level|layout_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,layout_entry "$here/layout_program.c"
# The twin getters, A at -O2 and B at -O1.
a_options=(-O2)
b_options=(-O1)
pair twin_getters exe '^(player|player_level|player_health|twin_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,twin_entry "$here/twin_getters.c"
# The sibling program, A and B at the common -Os.
a_options=()
b_options=()
pair sibling_program exe \
  '^(build_add|build_sub|build_mul|build_div|get_speed|get_level|get_mana|checksum|emit|sibling_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,sibling_entry "$here/sibling_program.c"
# The descriptor program, A and B at the common -Os.
pair descriptor_program exe \
  '^(kind_descriptor|level_descriptor|color_descriptor|shape_descriptor|add_level|add_mana|describe|descriptor_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,descriptor_entry "$here/descriptor_program.c"
# The wrapper program (hand-laid: B moves bodies into callees).
a_options=()
b_options=()
pair wrapper_program exe \
  '^(find_index|find_index_body|scan_total|scan_total_body|kept|kept_body|get_speed|get_bonus|wrapper_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,wrapper_entry "$here/wrapper_program.S"
# The matching program (hand-laid: answers only a whole-build view refutes).
a_options=()
b_options=()
pair matching_program exe \
  '^(escape_text|escape_text_len|emit_field|emit_other|stack_nat|stack_inner_nat|nat_user_[0-9]|probe_fire|probe_ice|use_probe_fire|use_probe_ice|note|checksum_block|gauge_heat|gauge_copy|heat_user|tally_score|tally_user|ledger_sum|ledger_user|grow_sum|grow_user|moved_sum|moved_sum_body|moved_user|matching_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,matching_entry "$here/matching_program.S" -lkernel32
# The look-alike program, A and B at -O2 and again at -Os (no padding
# between functions).
symbols='^(desc_fire|desc_steam|get_water|get_fire|get_steam|get_ice|get_earth|describe_all|on_load|on_store|on_push|on_pop|on_call|run_vm|fill_table|ext_[0-9]+|member_[0-9]|write_string|write_bytes|framed|log_line|log_fire|log_steam|log_ice|log_earth|warn_[0-9]|(call|use|sink)_(fire|steam|ice|earth)|lookalike_entry)$'
for level in O2 Os; do
  a_options=(-"$level")
  b_options=(-"$level")
  pair "lookalike_${level,,}" exe "$symbols" -Wl,--image-base,0x140000000 -Wl,-e,lookalike_entry \
    "$here/lookalike_program.c" "$here/lookalike_program.S" -lkernel32
done
# The table-runs program, A and B at -O2 (the xmm stores of its table).
a_options=(-O2)
b_options=(-O2)
pair table_runs exe '^(get_[a-z]+|init_tables|ref_table_init|ref_[0-9]|stat_table|table_entry)$' \
  -Wl,--image-base,0x140000000 -Wl,-e,table_entry "$here/table_runs_program.c" "$here/table_runs_program.S"
ls -l "$out"
