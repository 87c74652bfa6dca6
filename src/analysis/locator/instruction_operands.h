// Reading one operand of a decoded instruction as an extract step does:
// shared by the extract step and by porting a method through matches.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis::locator_steps {

/// The operands an extract step may take: "match" (the match's own RVA)
/// and the operands of `operand_text`.
inline constexpr std::array<std::string_view, 6> extraction_operands = {
    "match", "instruction", "rip", "branch", "displacement", "immediate"};

/// The operand's value text: "instruction" the instruction's RVA, "rip" its
/// RIP-relative target, "branch" its branch target, "displacement" and
/// "immediate" the decoded texts. OPERAND_INVALID for another name,
/// OPERAND_MISSING when the instruction has no such operand.
Result<std::string> operand_text(const DecodedInstruction& d, std::string_view operand);

/// Bits the operand occupies in the encoding: the immediate or displacement
/// size, 32 for the RVA operands.
std::uint64_t encoded_width(const DecodedInstruction& d, std::string_view operand);

}  // namespace kelbrin::analysis::locator_steps
