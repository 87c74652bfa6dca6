// The regular expressions of the `pattern` keyword.
//
// Patterns follow the ECMA-262 dialect that JSON Schema names; they are run
// by PCRE2 in UTF mode with `$` matching only at the very end, `\uhhhh`
// escapes as in ECMAScript, and JIT compilation where available. A match is
// a search (unanchored, as the keyword requires). Every match runs under a
// backtracking and a depth limit, so a pathological pattern ends in an
// error instead of a hang. Patterns of the shape ClassSequencePattern takes
// are matched by it directly; the engine answers only what it leaves open.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "schema/class_sequence_pattern.h"

namespace kelbrin::schema {

/// Backtracking steps one match may take before it fails with
/// SCHEMA_PATTERN_LIMIT; generous for multi-megabyte strings under the
/// linear patterns of the catalog, small enough to stop a runaway in seconds.
inline constexpr std::uint32_t pattern_match_limit = 50'000'000;
/// Nested backtracking frames of one match (PCRE2 depth limit), in frames.
inline constexpr std::uint32_t pattern_depth_limit = 1'000'000;
/// Largest JIT stack one thread keeps for matching, in bytes.
inline constexpr std::size_t pattern_jit_stack_bytes = 8u << 20;

/// Which matchers a pattern may use: the direct one where the shape allows,
/// or the regular-expression engine alone (to compare the two).
enum class PatternEngines { direct_first, regex_only };

class Pattern {
 public:
  /// Compiles `source`; a syntax error fails with SCHEMA_INVALID naming the
  /// offset and PCRE2's reason.
  static Result<Pattern> compile(std::string_view source,
                                 PatternEngines engines = PatternEngines::direct_first);

  /// True when the pattern matches somewhere in `subject` (UTF-8).
  Result<bool> search(std::string_view subject) const;

  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::shared_ptr<void> code_;  // pcre2_code_8, freed with pcre2_code_free
  std::optional<ClassSequencePattern> direct_;
};

}  // namespace kelbrin::schema
