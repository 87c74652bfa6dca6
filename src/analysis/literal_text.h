// Texts a function references: the strings its RIP-relative operands
// reach, which a rebuild moves but rarely rewrites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {

/// A text a function references: a RIP-relative operand reaching, in a
/// section that is not code, at least this many printable ASCII bytes ...
inline constexpr std::size_t min_literal_text_bytes = 4;
/// ... and a NUL within this many, starting right after a NUL or on a
/// 16-byte boundary (a string of a C string pool, or one aligned on its
/// own; a reference into the middle of one, or into the unterminated
/// strings of a Go program, mostly reads no text).
inline constexpr std::size_t max_literal_text_bytes = 256;

/// The text at `rva` by the rule above, or none.
std::optional<std::string> literal_text(const AnalysisImage& input, std::uint32_t rva);

/// The texts `instructions` (one function's) reference, sorted, once each.
std::vector<std::string> literal_texts(const AnalysisImage& input,
                                       std::span<const InstructionFacts> instructions);

/// Whether two sorted lists of texts have one in common.
bool share_a_text(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace kelbrin::analysis
