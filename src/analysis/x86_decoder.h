// Decoding x86-64 code into instruction records.
//
// `decode_instructions` turns a byte slice at a given RVA into one
// `DecodedInstruction` per instruction. The names, operand kinds and
// instruction codes are ours (x86_names.h, instruction_forms.h); the
// decoding itself is done by Zydis behind this interface.
//
// Text style of `text`: Intel syntax as Zydis writes it, with lower-case
// hexadecimal numbers prefixed "0x" and without padding ("mov rax,
// [rcx+0x80]", "add rsp, 0xfffffffffffffff8"), size hints only where the
// operands leave the size open ("mov qword ptr [rax], 0x1"), and branch and
// RIP-relative targets printed as RVAs ("call 0x1000", "lea rax, [0x2010]").
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/x86_names.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

namespace x86_error {
inline constexpr std::string_view decode_limit = "DECODE_LIMIT";
inline constexpr std::string_view decode_invalid = "DECODE_INVALID";
inline constexpr std::string_view rva_invalid = "RVA_INVALID";
inline constexpr std::string_view decode_limit_message = "instruction limit 1..1000000";
/// Followed by "0x" and the RVA of the instruction's first byte.
inline constexpr std::string_view decode_invalid_prefix = "invalid/truncated instruction at ";
inline constexpr std::string_view rva_invalid_message = "decoded address exceeds RVA";
}  // namespace x86_error

/// Instructions one decode call may produce: bounds the work and memory of
/// a call (a whole large function fits); callers pass their own lower bound.
inline constexpr std::uint64_t max_decode_instructions = 1'000'000;

/// Bytes of the longest x86-64 instruction.
inline constexpr std::uint32_t max_instruction_length = 15;

/// Operands kept per instruction: the most any x86-64 instruction shows.
inline constexpr std::size_t max_decoded_operands = 5;

struct DecodedOperand {
  OperandKind kind = OperandKind::register_operand;
  std::optional<std::string> register_name;  // only for register operands
  std::optional<std::string> immediate;      // only for immediate kinds
  friend bool operator==(const DecodedOperand&, const DecodedOperand&) = default;
};

struct DecodedInstruction {
  std::uint32_t rva = 0;
  std::uint32_t length = 0;
  std::string bytes;  // lower-case hex, two digits per byte
  std::string text;
  std::uint32_t code = 0;
  std::string mnemonic;
  std::vector<DecodedOperand> operands;
  std::optional<std::uint32_t> memory_rva;
  std::optional<std::uint32_t> branch_rva;
  std::optional<std::string> field_displacement;
  std::optional<std::string> immediate;
  std::string memory_base = "None";
  std::string memory_index = "None";
  std::uint32_t memory_index_scale = 1;
  std::uint64_t displacement_offset = 0;
  std::uint64_t displacement_size = 0;
  std::uint64_t immediate_offset = 0;
  std::uint64_t immediate_size = 0;
  std::vector<std::uint64_t> mask_offsets;
  bool terminator = false;
  friend bool operator==(const DecodedInstruction&, const DecodedInstruction&) = default;
};

/// The facts of an instruction that searches need, without its texts and
/// operands; equal to the same fields of the full record.
struct InstructionFacts {
  std::uint32_t rva = 0;
  std::uint32_t length = 0;
  std::uint32_t code = 0;
  std::optional<std::uint32_t> memory_rva;
  std::optional<std::uint32_t> branch_rva;
  bool terminator = false;
  friend bool operator==(const InstructionFacts&, const InstructionFacts&) = default;
};

/// The instructions decoded from the start of a slice up to the first
/// byte that does not decode as an instruction (or is cut off by the
/// slice's end): `invalid_at` is that byte's RVA, absent when the walk
/// reached the limit or the end of the slice.
template <class Record>
struct DecodedPrefix {
  std::vector<Record> instructions;
  std::optional<std::uint32_t> invalid_at;
};

/// Decodes up to `limit` instructions from the start of `bytes`, the first
/// at `rva`. Fails with DECODE_LIMIT (limit outside 1..1000000),
/// DECODE_INVALID (an invalid or cut-off instruction) or RVA_INVALID (an
/// instruction starting at 2^32 or above); a failure returns no records.
Result<std::vector<DecodedInstruction>> decode_instructions(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t rva, std::uint64_t limit);

/// The same walk and the same failures, keeping only the search facts.
Result<std::vector<InstructionFacts>> decode_instruction_facts(std::span<const std::uint8_t> bytes,
                                                               std::uint32_t rva,
                                                               std::uint64_t limit);

/// The same walks, stopping at an invalid or cut-off instruction instead of
/// failing: the instructions before it and its RVA. DECODE_LIMIT and
/// RVA_INVALID fail as above.
Result<DecodedPrefix<DecodedInstruction>> decode_instruction_prefix(
    std::span<const std::uint8_t> bytes, std::uint32_t rva, std::uint64_t limit);
Result<DecodedPrefix<InstructionFacts>> decode_facts_prefix(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t rva,
                                                            std::uint64_t limit);

/// DECODE_INVALID for the instruction at `rva`.
Error decode_invalid_error(std::uint32_t rva);

/// One encoding of an instruction: its bytes and where its displacement and
/// first immediate (or branch offset) lie in them; a size of 0 is absent.
struct InstructionEncoding {
  std::vector<std::uint8_t> bytes;
  std::uint32_t displacement_offset = 0;
  std::uint32_t displacement_size = 0;
  std::uint32_t immediate_offset = 0;
  std::uint32_t immediate_size = 0;
};

/// The encodings of the instruction at the start of `bytes` when its
/// displacement (`displacement`; off a base or index register, not RIP) or
/// its immediate or branch offset (`immediate`) takes the other sizes x86-64
/// has for it: a displacement of none, 8 or 32 bits, an immediate or branch
/// offset of 8 or 32 bits (another opcode where the size is the opcode's).
/// The decoded encoding comes first; the others follow, each shape once
/// (the values in them are placeholders). Empty when the bytes do not start
/// with an instruction; only the first when the encoder has no other.
std::vector<InstructionEncoding> instruction_encodings(std::span<const std::uint8_t> bytes,
                                                       bool displacement, bool immediate);

namespace json_records {
/// {kind, register, immediate}; `kind` is one of the 25 operand kind names.
const json::Record<DecodedOperand>& decoded_operand_record();
/// The twenty-key form; absent optional values are null.
const json::Record<DecodedInstruction>& decoded_instruction_record();
}  // namespace json_records

/// The twenty-key JSON form; absent optional values are null.
json::Value decoded_instruction_to_value(const DecodedInstruction& instruction);

/// Names the decoding engine and its version ("Zydis 4.0.0").
std::string decoder_engine_label();

/// Forms the decoder can produce that the numbering lacks, as
/// "mnemonic/selector" texts; empty when the numbering is complete.
std::vector<std::string> unnumbered_decoder_forms();

}  // namespace kelbrin::analysis
