// Byte patterns with wildcard positions: the text syntax and the matcher
// the region walk runs over each chunk.
//
// Text syntax: pieces split at Unicode white space and commas (empty pieces
// skipped); "?" or "??" is a wildcard, any other piece an optional "+" and
// hexadecimal digits of value at most 0xff.
//
// Matching anchors on one literal run of the pattern (the longest, rarer
// bytes preferred), finds the run's least common byte together with the
// pattern's next least common literal many starts at a time (or that byte
// alone with memchr, for a pattern of one literal; or the whole run with
// memmem when even that byte is common) and verifies the pattern there; a
// pattern whose every byte is literal and whose length equals
// the alignment (1, 2, 4 or 8) is compared slot by slot instead, since its
// anchor may be as common as the slots themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelbrin::runtime::scan {

/// Tokens one pattern holds at most.
inline constexpr std::size_t max_pattern_tokens = 4096;

struct PatternToken {
  bool literal = false;
  std::uint8_t byte = 0;  // meaningless for a wildcard
  friend bool operator==(const PatternToken&, const PatternToken&) = default;
};

/// The tokens of a pattern text; PATTERN_INVALID for a refused piece. An
/// empty text gives no tokens.
Result<std::vector<PatternToken>> parse_pattern_tokens(std::string_view text);

/// Literal tokens of the bytes, in order.
std::vector<PatternToken> literal_tokens(std::string_view bytes);

/// Receives the offsets of hits; returns false to stop the scan.
class HitSink {
 public:
  virtual bool hit(std::size_t offset) = 0;

 protected:
  ~HitSink() = default;
};

/// Tests the aligned offsets of a buffer. Offsets first, first + step, ...
/// up to size - width() are tested in increasing order.
class SlotMatcher {
 public:
  virtual ~SlotMatcher() = default;
  /// Bytes one test looks at.
  virtual std::size_t width() const = 0;
  virtual void scan(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
                    HitSink& sink) const = 0;
};

/// The matcher of a byte pattern (not empty).
class PatternMatcher final : public SlotMatcher {
 public:
  explicit PatternMatcher(std::vector<PatternToken> tokens);
  std::size_t width() const override { return tokens_.size(); }
  void scan(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
            HitSink& sink) const override;

 private:
  bool verify(const std::uint8_t* at) const;
  void scan_slots(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
                  HitSink& sink) const;

  std::vector<PatternToken> tokens_;
  std::vector<std::uint8_t> bytes_;  // literal bytes, 0 under wildcards
  std::vector<std::uint8_t> mask_;   // 0xff under literals, 0 under wildcards
  std::size_t anchor_offset_ = 0;
  std::size_t anchor_length_ = 0;  // 0: no literal at all
  std::size_t rare_offset_ = 0;    // the anchor run's least common byte
  std::size_t pair_offset_ = 0;    // the next least common literal; rare_offset_: none
  bool rare_is_common_ = false;    // even that byte fills much of memory
  bool all_literal_ = false;
};

}  // namespace kelbrin::runtime::scan
