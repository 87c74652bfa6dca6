// Byte patterns: the "48 8B 0D ?? ?? ?? ??" notation of static analysis and
// texts searched as bytes, and the one matcher that runs them.
//
// Notation: tokens separated by Unicode white space; "??" or "?" is a
// wildcard, exactly two hexadecimal digits (either case) a concrete byte.
// Tokens are never split ("488B" is an error). A pattern holds 1 to
// `max_pattern_entries` entries with at least one concrete byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelbrin::analysis {

/// Entries one pattern may hold: bounds the work per candidate position.
inline constexpr std::size_t max_pattern_entries = 1'048'576;

namespace pattern_error {
inline constexpr std::string_view pattern_invalid = "PATTERN_INVALID";
inline constexpr std::string_view bad_token = "expected byte pairs or ??";
inline constexpr std::string_view unbounded = "bounded pattern needs at least one concrete byte";
inline constexpr std::string_view empty_text = "empty text";
}  // namespace pattern_error

struct PatternEntry {
  std::uint8_t value = 0;
  bool wildcard = false;
  friend bool operator==(const PatternEntry&, const PatternEntry&) = default;
};

/// A compiled pattern. `anchor` is the start of its longest run of concrete
/// entries, which the matcher looks for first (a short run by its first and
/// last bytes sixteen starts at a time, a long one with the C library's
/// substring search, a lone byte with memchr) before comparing
/// the rest: a single common byte (0x48 in x86-64 code) would stop the
/// search every few bytes.
class BytePattern {
 public:
  /// Requires at least one entry and one concrete entry. Notation
  /// patterns are bounded by `compile_pattern`; text patterns are as long
  /// as their text.
  explicit BytePattern(std::vector<PatternEntry> entries);

  std::size_t size() const { return values_.size(); }
  const std::vector<PatternEntry>& entries() const { return entries_; }

  /// The first position >= `from` where the pattern matches `haystack`.
  std::optional<std::size_t> find(std::span<const std::uint8_t> haystack,
                                  std::size_t from = 0) const;
  /// True when the pattern matches `haystack` at `position`.
  bool matches_at(std::span<const std::uint8_t> haystack, std::size_t position) const;

 private:
  std::vector<PatternEntry> entries_;
  std::vector<std::uint8_t> values_;  // wildcards as 0
  std::vector<std::uint8_t> masks_;   // 0xff concrete, 0 wildcard
  std::size_t anchor_ = 0;
  std::size_t anchor_size_ = 1;  // concrete entries from `anchor_` on
};

/// The entries of a pattern text in order, or PATTERN_INVALID "expected
/// byte pairs or ??" for the first token of another form. Stops storing
/// after `max_pattern_entries + 1` entries but still checks every token.
Result<std::vector<PatternEntry>> parse_pattern_tokens(std::string_view text);

/// A pattern text compiled, or PATTERN_INVALID.
Result<BytePattern> compile_pattern(std::string_view text);

/// The UTF-8 bytes of a text, all concrete (empty text: empty list).
std::vector<PatternEntry> utf8_pattern_bytes(std::string_view text);
/// The UTF-16LE code units of a UTF-8 text, all concrete; an ill-formed
/// UTF-8 sequence counts as U+FFFD.
std::vector<PatternEntry> utf16le_pattern_bytes(std::string_view text);

}  // namespace kelbrin::analysis
