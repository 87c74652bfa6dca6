#include "analysis/byte_pattern.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/byte_search.h"

namespace kelbrin::analysis {
namespace {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 1;  // bytes taken from the text
};

constexpr char32_t replacement_character = 0xFFFD;

// One UTF-8 sequence at `i`; an ill-formed one is one byte of U+FFFD.
CodePoint decode_utf8(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return {replacement_character, 1};
  }
  if (i + length > text.size()) return {replacement_character, 1};
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return {replacement_character, 1};
    value = (value << 6) | (c & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {replacement_character, 1};
  }
  return {value, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<PatternEntry> read_token(std::string_view token) {
  if (token == "??" || token == "?") return PatternEntry{0, true};
  if (token.size() == 2) {
    const int high = hex_digit(token[0]);
    const int low = hex_digit(token[1]);
    if (high >= 0 && low >= 0)
      return PatternEntry{static_cast<std::uint8_t>(high * 16 + low), false};
  }
  return std::nullopt;
}

Error pattern_failure(std::string_view message) {
  return new_error(pattern_error::pattern_invalid, std::string(message));
}

/// Longest anchor run found by its first and last bytes: each candidate's
/// middle is compared whole, so a longer run goes to the C library's
/// substring search, whose time does not grow with the run.
constexpr std::size_t filtered_run_bytes = 16;

// Sixteen candidate starts at once (the compiler's vector types, SSE2 on
// x86-64): a start is a candidate where the run's first and last bytes
// both stand, rare even when the first byte alone is common.
using byte_lanes = unsigned char __attribute__((vector_size(16)));
using word_lanes = unsigned long long __attribute__((vector_size(16)));
constexpr std::size_t lane_count = sizeof(byte_lanes);
static_assert(std::endian::native == std::endian::little, "lane k is byte k of the words");

byte_lanes load_lanes(const std::uint8_t* p) {
  byte_lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

/// The first of the `count` starts at `p` where `run` (2 to
/// filtered_run_bytes bytes) stands; `p` holds count + size - 1 bytes.
const std::uint8_t* find_run(const std::uint8_t* p, std::size_t count, const std::uint8_t* run,
                             std::size_t size) {
  const std::uint8_t first = run[0];
  const std::uint8_t last = run[size - 1];
  std::size_t i = 0;
  for (; i + lane_count <= count; i += lane_count) {
    const auto both = reinterpret_cast<word_lanes>((load_lanes(p + i) == first) &
                                                   (load_lanes(p + i + size - 1) == last));
    for (std::size_t word = 0; word < 2; ++word) {
      for (std::uint64_t bits = both[word]; bits != 0;) {
        const int byte = std::countr_zero(bits) / 8;
        const std::size_t at = i + word * 8 + static_cast<std::size_t>(byte);
        if (std::memcmp(p + at + 1, run + 1, size - 2) == 0) return p + at;
        bits &= ~(std::uint64_t{0xFF} << (8 * byte));
      }
    }
  }
  for (; i < count; ++i) {
    if (p[i] == first && p[i + size - 1] == last && std::memcmp(p + i + 1, run + 1, size - 2) == 0)
      return p + i;
  }
  return nullptr;
}

}  // namespace

BytePattern::BytePattern(std::vector<PatternEntry> entries) : entries_(std::move(entries)) {
  assert(!entries_.empty());
  values_.reserve(entries_.size());
  masks_.reserve(entries_.size());
  for (const PatternEntry& e : entries_) {
    values_.push_back(e.wildcard ? 0 : e.value);
    masks_.push_back(e.wildcard ? 0 : 0xFF);
  }
  anchor_size_ = 0;
  for (std::size_t i = 0; i < entries_.size();) {
    std::size_t run = 0;
    while (i + run < entries_.size() && !entries_[i + run].wildcard) ++run;
    if (run > anchor_size_) anchor_ = i, anchor_size_ = run;
    i += run + 1;
  }
  assert(anchor_size_ > 0);
}

bool BytePattern::matches_at(std::span<const std::uint8_t> haystack, std::size_t position) const {
  if (position > haystack.size() || haystack.size() - position < values_.size()) return false;
  const std::uint8_t* at = haystack.data() + position;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    if ((at[i] & masks_[i]) != values_[i]) return false;
  }
  return true;
}

std::optional<std::size_t> BytePattern::find(std::span<const std::uint8_t> haystack,
                                             std::size_t from) const {
  const std::size_t n = values_.size();
  if (haystack.size() < n) return std::nullopt;
  const std::size_t last = haystack.size() - n;  // last start position
  const std::uint8_t anchor_value = values_[anchor_];
  std::size_t start = from;
  while (start <= last) {
    // Candidate starts are [start, last]; their anchor runs lie in
    // [start + anchor, last + anchor + anchor size).
    const std::uint8_t* base = haystack.data() + anchor_;
    const std::size_t count = last - start + 1;
    const void* hit = anchor_size_ == 1 ? std::memchr(base + start, anchor_value, count)
                      : anchor_size_ <= filtered_run_bytes
                          ? find_run(base + start, count, values_.data() + anchor_, anchor_size_)
                          : platform::find_bytes(base + start, count + anchor_size_ - 1,
                                                 values_.data() + anchor_, anchor_size_);
    if (hit == nullptr) return std::nullopt;
    const std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - base);
    if (matches_at(haystack, p)) return p;
    start = p + 1;
  }
  return std::nullopt;
}

Result<std::vector<PatternEntry>> parse_pattern_tokens(std::string_view text) {
  std::vector<PatternEntry> entries;
  std::size_t i = 0;
  while (i < text.size()) {
    CodePoint cp = decode_utf8(text, i);
    if (is_white_space(cp.value)) {
      i += cp.length;
      continue;
    }
    const std::size_t token_start = i;
    while (i < text.size()) {
      cp = decode_utf8(text, i);
      if (is_white_space(cp.value)) break;
      i += cp.length;
    }
    const auto entry = read_token(text.substr(token_start, i - token_start));
    if (!entry) return fail(pattern_failure(pattern_error::bad_token));
    if (entries.size() <= max_pattern_entries) entries.push_back(*entry);
  }
  return entries;
}

Result<BytePattern> compile_pattern(std::string_view text) {
  KELBRIN_TRY(std::vector<PatternEntry> entries, parse_pattern_tokens(text));
  const bool has_concrete =
      std::ranges::any_of(entries, [](const PatternEntry& e) { return !e.wildcard; });
  if (entries.empty() || entries.size() > max_pattern_entries || !has_concrete) {
    return fail(pattern_failure(pattern_error::unbounded));
  }
  return BytePattern(std::move(entries));
}

std::vector<PatternEntry> utf8_pattern_bytes(std::string_view text) {
  std::vector<PatternEntry> out;
  out.reserve(text.size());
  for (char c : text) out.push_back({static_cast<std::uint8_t>(c), false});
  return out;
}

std::vector<PatternEntry> utf16le_pattern_bytes(std::string_view text) {
  std::vector<PatternEntry> out;
  out.reserve(text.size() * 2);
  const auto unit = [&](char32_t u) {
    out.push_back({static_cast<std::uint8_t>(u & 0xFF), false});
    out.push_back({static_cast<std::uint8_t>((u >> 8) & 0xFF), false});
  };
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = decode_utf8(text, i);
    i += cp.length;
    if (cp.value >= 0x10000) {
      const char32_t v = cp.value - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(cp.value);
    }
  }
  return out;
}

}  // namespace kelbrin::analysis
