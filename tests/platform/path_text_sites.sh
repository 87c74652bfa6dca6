#!/bin/sh
# Fails when code under src/ reads a std::filesystem::path back as text any
# other way than core/utf8_path.h's path_utf8 (the way in, a path from
# narrow text, does not compile in the Windows build:
# platform/narrow_paths_win32.h). A path's string(), u8string() and their
# generic forms convert through the standard library's own UTF-16 code,
# which throws on a name Windows allows (an unpaired surrogate).
# Usage: path_text_sites.sh <source folder>
set -eu
src=$1/src
[ -d "$src" ] || { echo "no folder $src"; exit 1; }
found=$(grep -rnE '\.(generic_)?(u8)?string\(\)' "$src" --include='*.cpp' --include='*.h' |
  grep -v "^$src/core/utf8_path\.cpp:" || true)
if [ -n "$found" ]; then
  echo "a path read back as text outside path_utf8 (core/utf8_path.h):"
  echo "$found"
  exit 1
fi
echo "every path is read back as text through path_utf8"
