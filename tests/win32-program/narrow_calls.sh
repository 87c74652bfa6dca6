#!/bin/sh
# Fails when the program's own code (the static libraries of the Windows
# build given as arguments) calls a narrow Windows or C runtime function, or
# opens a file stream by a narrow name: those read file names and text in
# the ANSI code page, not as UTF-8. The
# Windows calls are the ...W ones (platform/wide_string_win32_internal.h);
# a std::filesystem::path from narrow text does not compile there
# (platform/narrow_paths_win32.h).
# Usage: narrow_calls.sh <nm> <library>...
set -eu
nm=$1
shift
for library in "$@"; do
  [ -f "$library" ] || { echo "no library $library"; exit 1; }
done
narrow_crt='fopen|freopen|_open|_sopen|_creat|_stat|_stat32|_stat64|_stat64i32|_stati64|stat|_access|access|_chdir|chdir|_getcwd|getcwd|_mkdir|mkdir|_rmdir|rmdir|remove|rename|_unlink|unlink|getenv|_putenv|putenv|system|_popen|popen|_findfirst|_findfirst64|_fullpath|_spawnv|_spawnvp|_execv|_execvp|opendir|realpath'
found=$("$nm" -A -u "$@" 2>/dev/null | awk -v crt="^(${narrow_crt})\$" '
  { symbol = $NF }
  symbol ~ /^__imp_[A-Z][A-Za-z0-9]*[a-z0-9]A$/ || symbol ~ crt ||
  symbol ~ /^_ZNSt(13basic_filebuf|14basic_ifstream|14basic_ofstream|13basic_fstream)IcSt11char_traitsIcEE(4open|C[12])E(PKc|RKNSt7__cxx1112basic_stringIcS1_SaIcEEE)St13_Ios_Openmode$/ { print }')
if [ -n "$found" ]; then
  echo "narrow calls in the program's code (use the wide ones, through the platform layer):"
  echo "$found"
  exit 1
fi
echo "no narrow calls in $# libraries"
