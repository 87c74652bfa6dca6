// The names our decoded instructions carry: operand kinds, registers and
// mnemonics. These texts are stored in documents, so they are ours and stay
// fixed whatever the decoder underneath calls things.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelbrin::analysis {

enum class OperandKind : std::uint8_t {
  register_operand,
  near_branch16,
  near_branch32,
  near_branch64,
  far_branch16,
  far_branch32,
  immediate8,
  immediate8_2nd,
  immediate16,
  immediate32,
  immediate64,
  immediate8to16,
  immediate8to32,
  immediate8to64,
  immediate32to64,
  memory_seg_si,
  memory_seg_esi,
  memory_seg_rsi,
  memory_seg_di,
  memory_seg_edi,
  memory_seg_rdi,
  memory_es_di,
  memory_es_edi,
  memory_es_rdi,
  memory,
};

/// Number of operand kinds.
inline constexpr std::size_t operand_kind_count = 25;

/// "Register", "NearBranch64", "Immediate8to64", "MemoryESRDI", "Memory", ...
std::string_view operand_kind_name(OperandKind kind);

/// True for the kinds that carry an immediate value.
bool is_immediate_kind(OperandKind kind);
/// True for the near branch kinds.
bool is_near_branch_kind(OperandKind kind);

/// Register name from the decoder's lower-case assembler name: upper case,
/// with the low byte of R8..R15 as "R8L".."R15L" ("r8b" -> "R8L").
std::string register_display_name(std::string_view decoder_name);

/// Mnemonic name from the decoder's: first letter upper case, the rest
/// lower case ("cmpxchg16b" -> "Cmpxchg16b").
std::string mnemonic_display_name(std::string_view decoder_name);

/// Register name of "no register".
inline constexpr std::string_view no_register_name = "None";

}  // namespace kelbrin::analysis
