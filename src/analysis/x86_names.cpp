/*
 * Maps decoder output to fixed display text. Kind names come from a table indexed by the
 * enumerator's value, and the two range tests compare enumerators, so both depend on the order in
 * which OperandKind declares them. Register and mnemonic spellings are built byte by byte with
 * ASCII case changes, independent of the locale.
 */
#include "analysis/x86_names.h"

#include <array>

namespace kelbrin::analysis {
namespace {

constexpr std::array<std::string_view, operand_kind_count> kind_names = {
    "Register",     "NearBranch16",   "NearBranch32",   "NearBranch64",   "FarBranch16",
    "FarBranch32",  "Immediate8",     "Immediate8_2nd", "Immediate16",    "Immediate32",
    "Immediate64",  "Immediate8to16", "Immediate8to32", "Immediate8to64", "Immediate32to64",
    "MemorySegSI",  "MemorySegESI",   "MemorySegRSI",   "MemorySegDI",    "MemorySegEDI",
    "MemorySegRDI", "MemoryESDI",     "MemoryESEDI",    "MemoryESRDI",    "Memory",
};
// Holds while memory is the last kind, value 24 against a count of 25; the order of the names is
// not checked here.
static_assert(static_cast<std::size_t>(OperandKind::memory) + 1 == operand_kind_count);

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view operand_kind_name(OperandKind kind) {
  // The index is unchecked, so kind must be a declared enumerator.
  return kind_names[static_cast<std::size_t>(kind)];
}

bool is_immediate_kind(OperandKind kind) {
  return kind >= OperandKind::immediate8 && kind <= OperandKind::immediate32to64;
}

bool is_near_branch_kind(OperandKind kind) {
  return kind >= OperandKind::near_branch16 && kind <= OperandKind::near_branch64;
}

std::string register_display_name(std::string_view decoder_name) {
  std::string out;
  out.reserve(decoder_name.size());
  for (char c : decoder_name) out.push_back(upper(c));
  // r8b..r15b: the low byte of the numbered registers is written "L".
  if (out.size() >= 3 && out.front() == 'R' && out.back() == 'B' &&
      out.find_first_not_of("0123456789", 1) == out.size() - 1) {
    // "r10b" is "R10B" by now; its first non-digit after the R is at index 3, the last, so it
    // becomes "R10L".
    out.back() = 'L';
  }
  if (out == "NONE") return std::string(no_register_name);
  return out;
}

std::string mnemonic_display_name(std::string_view decoder_name) {
  std::string out;
  out.reserve(decoder_name.size());
  for (char c : decoder_name) out.push_back(out.empty() ? upper(c) : lower(c));
  return out;
}

}  // namespace kelbrin::analysis
