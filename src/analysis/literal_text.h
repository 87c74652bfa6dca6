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

/// A program whose strings carry no NUL (Go, Rust) passes a text's length
/// beside its address: a `lea` reaching printable bytes, where the first
/// constant `mov`ed in this many instructions after it, before any branch,
/// counts them (min_literal_text_bytes to max_literal_text_bytes), reads
/// that many bytes as its text.
inline constexpr std::size_t max_text_count_distance = 3;
/// A counted text is read only where a NUL ends the run of printable bytes
/// it starts within this many bytes: what a read passing the file keeps of a
/// run (a Go program's pool of strings is mostly one run, whose texts far
/// from its end are not read).
inline constexpr std::size_t max_counted_text_run_bytes = 512;

/// Whether `b` is a byte a text holds: printable ASCII, tab, CR or LF.
bool is_text_byte(std::uint8_t b);

/// The text at `rva` by the rule above, or none.
std::optional<std::string> literal_text(const AnalysisImage& input, std::uint32_t rva);

/// The `count` bytes at `rva` as a counted text by the rule above, or none.
std::optional<std::string> counted_text(const AnalysisImage& input, std::uint32_t rva, std::uint64_t count);

/// The texts `instructions` (one function's) reference, sorted, once each:
/// each operand's text by the first rule, else its counted text.
std::vector<std::string> literal_texts(const AnalysisImage& input,
                                       std::span<const InstructionFacts> instructions);

/// Whether two sorted lists of texts have one in common.
bool share_a_text(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace kelbrin::analysis
