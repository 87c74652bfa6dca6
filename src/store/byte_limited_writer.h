// JSON text counted piece by piece against a byte limit, so that a store
// document is known to fit before it is written, and an oversized one costs
// no more than the limit plus one piece to refuse.
//
// Every write is one piece, accepted or refused whole: each structural byte
// ("{", "}", "[", "]", ",", ":"), each literal, the digits of a number, and
// inside a string the opening quote, each maximal run of bytes that need no
// escape, each escape, and the closing quote. In the indented form the
// line break before an entry (or ",\n"), each two-blank indentation unit,
// ": " and the closing line break are pieces too. After the first refused
// piece nothing more is written; `attempted` is the accepted count plus that
// piece (saturating), a lower bound of the whole text's length.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

/// The refusal of a piece (internal; callers look at `exceeded`).
inline constexpr std::string_view limit_exceeded_text = "operation compact byte limit exceeded";

/// Counts accepted bytes against a limit; keeps no text.
class ByteLimitCounter {
 public:
  explicit ByteLimitCounter(std::uint64_t limit) : limit_(limit) {}

  /// Accepts the whole piece or refuses it (setting exceeded and attempted).
  bool write(std::string_view piece);

  bool exceeded() const { return exceeded_; }
  std::uint64_t attempted() const { return attempted_; }
  std::uint64_t written() const { return written_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::uint64_t attempted_ = 0;
  bool exceeded_ = false;
};

/// A counter that also keeps the accepted text.
class ByteLimitedWriter {
 public:
  explicit ByteLimitedWriter(std::uint64_t limit) : counter_(limit) {}

  bool write(std::string_view piece);

  bool exceeded() const { return counter_.exceeded(); }
  std::uint64_t attempted() const { return counter_.attempted(); }
  std::uint64_t written() const { return counter_.written(); }
  std::uint64_t limit() const { return counter_.limit(); }
  const std::string& bytes() const { return bytes_; }
  /// Room for `size` bytes of text, so that a text of a known size grows once.
  void reserve(std::size_t size) { bytes_.reserve(size); }
  std::string take() && { return std::move(bytes_); }

 private:
  ByteLimitCounter counter_;
  std::string bytes_;
};

// Inline: a document is written as millions of pieces.
inline bool ByteLimitCounter::write(std::string_view piece) {
  if (piece.empty()) return true;
  if (exceeded_) return false;
  std::uint64_t total = written_ + piece.size();
  if (total < written_) total = std::numeric_limits<std::uint64_t>::max();
  if (total > limit_) {
    exceeded_ = true;
    attempted_ = total;
    return false;
  }
  written_ = total;
  return true;
}

inline bool ByteLimitedWriter::write(std::string_view piece) {
  if (!counter_.write(piece)) return false;
  bytes_.append(piece);
  return true;
}

/// Writes a JSON string as its pieces; false once a piece is refused.
bool write_json_string_limited(ByteLimitedWriter& writer, std::string_view text);
/// Appends the compact text of `value` (object keys in their sorted order).
bool write_value_compact_limited(const json::Value& value, ByteLimitedWriter& writer);
/// The same for a value that may nest at most `max_depth` levels (a scalar
/// is 0): false also for a deeper one, whose deep part is never written.
bool write_value_compact_limited(const json::Value& value, ByteLimitedWriter& writer, std::size_t max_depth);
/// Counts the compact text of `value`.
bool measure_value_compact_limited(const json::Value& value, ByteLimitCounter& counter);
/// Counts the indented text of `value` (indent unit per level, no final
/// line feed), starting at depth 0.
bool measure_value_pretty_limited(const json::Value& value, ByteLimitCounter& counter,
                                  std::string_view indent_unit = "  ");

/// OPERATION_SIZE_LIMIT "operation exceeds its <phase> byte limit", details
/// {phase, maxBytes, atLeastBytes}.
Error operation_size_limit_error(std::string_view phase, std::uint64_t max_bytes,
                                 std::uint64_t at_least_bytes);

/// Nothing when the compact text of `value` fits `limit`; else
/// OPERATION_SIZE_LIMIT for the phase "compact" with the attempted size.
Result<void> check_operation_compact_size(const json::Value& value, std::uint64_t limit);

}  // namespace kelbrin::store
