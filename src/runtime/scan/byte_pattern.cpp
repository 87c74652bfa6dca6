#include "runtime/scan/byte_pattern.h"

#include <cstring>

#include "core/byte_pair_search.h"
#include "core/text.h"
#include "platform/byte_search.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::runtime::scan {
namespace {

Error pattern_error() {
  return new_error(error_code::pattern_invalid, std::string(message::pattern_invalid));
}

Result<PatternToken> parse_piece(std::string_view piece) {
  if (piece == "?" || piece == "??") return PatternToken{false, 0};
  std::string_view digits = piece;
  if (digits.starts_with("+")) digits.remove_prefix(1);
  if (digits.empty()) return fail(pattern_error());
  unsigned value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      return fail(pattern_error());
    value = value * 16 + d;
    if (value > 0xff) return fail(pattern_error());
  }
  return PatternToken{true, static_cast<std::uint8_t>(value)};
}

/// Bytes of slots compared together by the slot search, before a block
/// with a hit is walked slot by slot.
constexpr std::size_t slot_block_bytes = 128;

// How common a byte is in process memory: zero and all-ones fill most of
// it, small ASCII and small integers come next.
int byte_commonness(std::uint8_t b) {
  if (b == 0x00 || b == 0xff) return 3;
  if (b < 0x10 || b == 0x20) return 2;
  if (b >= 0x61 && b <= 0x7a) return 1;
  return 0;
}

}  // namespace

Result<std::vector<PatternToken>> parse_pattern_tokens(std::string_view text) {
  std::vector<PatternToken> tokens;
  std::size_t piece_start = 0;
  std::size_t i = 0;
  auto close_piece = [&](std::size_t piece_end) -> Result<void> {
    if (piece_end > piece_start) {
      KELBRIN_TRY(PatternToken t, parse_piece(text.substr(piece_start, piece_end - piece_start)));
      tokens.push_back(t);
    }
    return {};
  };
  while (i < text.size()) {
    Utf8Step step = decode_utf8_step(text.substr(i));
    const bool separator =
        step.valid && (step.code_point == U',' || is_white_space(step.code_point));
    if (separator) {
      KELBRIN_CHECK(close_piece(i));
      piece_start = i + step.length;
    }
    i += step.length;
  }
  KELBRIN_CHECK(close_piece(text.size()));
  return tokens;
}

std::vector<PatternToken> literal_tokens(std::string_view bytes) {
  std::vector<PatternToken> tokens;
  tokens.reserve(bytes.size());
  for (char c : bytes) tokens.push_back({true, static_cast<std::uint8_t>(c)});
  return tokens;
}

PatternMatcher::PatternMatcher(std::vector<PatternToken> tokens) : tokens_(std::move(tokens)) {
  bytes_.resize(tokens_.size());
  mask_.resize(tokens_.size());
  all_literal_ = true;
  for (std::size_t i = 0; i < tokens_.size(); ++i) {
    bytes_[i] = tokens_[i].literal ? tokens_[i].byte : 0;
    mask_[i] = tokens_[i].literal ? 0xff : 0;
    all_literal_ = all_literal_ && tokens_[i].literal;
  }
  // Anchor: the literal run with the best score (length first, rare bytes next).
  long best_score = -1;
  for (std::size_t i = 0; i < tokens_.size();) {
    if (!tokens_[i].literal) {
      ++i;
      continue;
    }
    std::size_t j = i;
    int rarity = 0;
    while (j < tokens_.size() && tokens_[j].literal)
      rarity += 3 - byte_commonness(tokens_[j++].byte);
    const long score = static_cast<long>(j - i) * 16 + rarity;
    if (score > best_score) {
      best_score = score;
      anchor_offset_ = i;
      anchor_length_ = j - i;
    }
    i = j;
  }
  int rarest = 4;
  for (std::size_t k = anchor_offset_; k < anchor_offset_ + anchor_length_; ++k) {
    const int c = byte_commonness(tokens_[k].byte);
    if (c < rarest) {
      rarest = c;
      rare_offset_ = k;
    }
  }
  rare_is_common_ = rarest >= 2;
  pair_offset_ = rare_offset_;
  int next_rarest = 4;
  for (std::size_t k = 0; k < tokens_.size(); ++k) {
    if (k == rare_offset_ || !tokens_[k].literal) continue;
    const int c = byte_commonness(tokens_[k].byte);
    if (c < next_rarest) {
      next_rarest = c;
      pair_offset_ = k;
    }
  }
}

bool PatternMatcher::verify(const std::uint8_t* at) const {
  const std::size_t n = tokens_.size();
  if (all_literal_) return std::memcmp(at, bytes_.data(), n) == 0;
  for (std::size_t k = 0; k < n; ++k) {
    if ((at[k] & mask_[k]) != bytes_[k]) return false;
  }
  return true;
}

void PatternMatcher::scan_slots(std::span<const std::uint8_t> buffer, std::size_t first,
                                std::size_t step, HitSink& sink) const {
  const std::size_t n = tokens_.size();
  if (buffer.size() < n) return;
  const std::size_t last = buffer.size() - n;
  const std::uint8_t* data = buffer.data();
  auto slots = [&]<class T>(T) {
    T want;
    std::memcpy(&want, bytes_.data(), sizeof want);
    std::size_t i = first;
    // Blocks of slots are compared without a branch per slot (the compiler
    // makes that a vector compare); a block with a hit is walked again.
    constexpr std::size_t block = slot_block_bytes;
    for (; i <= last && last - i >= block - sizeof(T); i += block) {
      T any = 0;  // an integer, not a bool: the compiler vectorizes this reduction
      for (std::size_t k = 0; k < block; k += sizeof(T)) {
        T v;
        std::memcpy(&v, data + i + k, sizeof v);
        any |= static_cast<T>(v == want);
      }
      if (any == 0) continue;
      for (std::size_t k = 0; k < block; k += sizeof(T)) {
        T v;
        std::memcpy(&v, data + i + k, sizeof v);
        if (v == want && !sink.hit(i + k)) return;
      }
    }
    for (; i <= last; i += sizeof(T)) {
      T v;
      std::memcpy(&v, data + i, sizeof v);
      if (v == want && !sink.hit(i)) return;
    }
  };
  if (all_literal_ && step == n) {
    switch (n) {
      case 1: slots(std::uint8_t{}); return;
      case 2: slots(std::uint16_t{}); return;
      case 4: slots(std::uint32_t{}); return;
      case 8: slots(std::uint64_t{}); return;
      default: break;
    }
  }
  for (std::size_t i = first; i <= last; i += step) {
    if (verify(data + i) && !sink.hit(i)) return;
    if (last - i < step) return;
  }
}

void PatternMatcher::scan(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
                          HitSink& sink) const {
  const std::size_t n = tokens_.size();
  if (buffer.size() < n || first > buffer.size() - n) return;
  if (anchor_length_ == 0 || (all_literal_ && step == n && n <= 8 && (n & (n - 1)) == 0)) {
    scan_slots(buffer, first, step, sink);
    return;
  }
  const std::size_t last = buffer.size() - n;  // last candidate offset
  const std::uint8_t* data = buffer.data();
  // Two literals found together, or a single one with memchr, and the
  // pattern verified there beats memmem on the whole run, unless the
  // rarest byte is common in memory. The pair leaves far fewer candidates
  // to verify than one byte does (about one start in 65,536 of random
  // bytes, not one in 256), which each cost a restart of the search.
  const bool by_pair = !rare_is_common_ && pair_offset_ != rare_offset_;
  const bool by_byte = anchor_length_ == 1 || !rare_is_common_;
  const std::size_t key_offset = by_byte ? rare_offset_ : anchor_offset_;
  const std::size_t key_length = by_byte ? 1 : anchor_length_;
  const std::uint8_t* key = bytes_.data() + key_offset;
  // Candidate i has its key at i + key_offset; search keys from the first
  // candidate on, and jump to the next aligned candidate on a miss.
  std::size_t i = first;
  while (i <= last) {
    std::size_t candidate = 0;
    if (by_pair) {
      // Reads up to data + last + max(offsets) < data + last + n: inside the buffer.
      const std::uint8_t* found = find_byte_pair(data + i, last - i + 1, rare_offset_, bytes_[rare_offset_],
                                                 pair_offset_, bytes_[pair_offset_]);
      if (found == nullptr) return;
      candidate = static_cast<std::size_t>(found - data);
    } else {
      const std::size_t from = i + key_offset;
      const std::size_t span_end = last + key_offset + key_length;  // exclusive
      const void* found = by_byte ? std::memchr(data + from, key[0], span_end - from)
                                  : platform::find_bytes(data + from, span_end - from, key, key_length);
      if (found == nullptr) return;
      candidate = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data) - key_offset;
    }
    const std::size_t phase = (candidate - first) % step;
    const std::size_t advance = phase != 0 ? step - phase : step;
    if (phase == 0 && verify(data + candidate) && !sink.hit(candidate)) return;
    if (last - candidate < advance) return;
    i = candidate + advance;
  }
}

}  // namespace kelbrin::runtime::scan
