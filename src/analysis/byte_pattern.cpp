#include "analysis/byte_pattern.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/byte_pair_search.h"
#include "json/value.h"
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

/// Concrete run length above which the pattern may be anchored on its
/// longest run with the C library's substring search, whose time does not
/// grow with the run; a shorter run is found as well by two of its bytes.
constexpr std::size_t filtered_run_bytes = 16;

/// The substring search reads a haystack about six times slower than the
/// pair filter's vector loop (17 ms against 3 ms over a 97 MB executable),
/// so the run is searched whole only where the pair's bytes stand together
/// at more than one start in this many: there the pair's candidates, each
/// proved apart, cost more than the slower search.
constexpr std::uint64_t common_pair_starts = 256;

/// Haystack bytes read for the byte frequencies: `sample_chunks` chunks of
/// `sample_chunk_bytes`, spread evenly (a smaller haystack is read whole).
/// Enough to tell common bytes from rare ones, and negligible beside the
/// one pass over the haystack.
constexpr std::size_t sample_chunk_bytes = 512;
constexpr std::size_t sample_chunks = 64;

Error refusal_of(const SearchBudget& budget, Cost cost) {
  json::Object spent;
  for (std::size_t k = 0; k < cost_kinds; ++k) {
    if (budget.by_cost[k] != 0) spent.set(std::string(cost_name(static_cast<Cost>(k))), json::Value(budget.by_cost[k]));
  }
  // A command's budget serves every member, so its message names the one
  // that ran out (an issue keeps the message, not the details).
  std::string message(budget.kind->message);
  if (budget.kind->code == budget_error::analysis_limit) message += "; it ran out on " + std::string(cost_name(cost));
  return error_with_details(
      new_error(budget.kind->code, std::move(message)),
      json::make_object({{"limit", json::Value(budget.limit)},
                         {"member", json::Value(cost_name(cost))},
                         {"spent", json::Value(std::move(spent))},
                         {"nextAction", std::string(budget.kind->next_action)}}));
}

}  // namespace

Result<void> SearchBudget::spend(std::uint64_t n, Cost cost) {
  for (SearchBudget* b = this; b != nullptr; b = b->whole) {
    b->spent += n;
    b->by_cost[static_cast<std::size_t>(cost)] += n;
    if (b->spent > b->limit) return fail(refusal_of(*b, cost));
  }
  return {};
}

BytePattern::BytePattern(std::vector<PatternEntry> entries) : entries_(std::move(entries)) {
  assert(!entries_.empty());
  for (const PatternEntry& e : entries_) {
    if (!e.wildcard) ++first_[e.value + 1];
  }
  for (std::size_t v = 1; v < first_.size(); ++v) first_[v] += first_[v - 1];
  positions_.resize(first_.back());
  std::array<std::uint32_t, 256> fill{};
  std::copy_n(first_.begin(), fill.size(), fill.begin());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].wildcard) positions_[fill[entries_[i].value]++] = static_cast<std::uint32_t>(i);
  }
  std::size_t longest_at = 0;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < entries_.size();) {
    std::size_t run = 0;
    while (i + run < entries_.size() && !entries_[i + run].wildcard) ++run;
    if (run > longest) longest_at = i, longest = run;
    i += run + 1;
  }
  assert(longest > 0);
  run_ = longest_at;
  if (longest > filtered_run_bytes) {
    for (std::size_t i = run_; i < run_ + longest; ++i) run_bytes_.push_back(entries_[i].value);
  }
}

PatternScan::ByteCounts PatternScan::sample(std::span<const std::uint8_t> haystack) {
  ByteCounts counts{};
  constexpr std::size_t whole = sample_chunk_bytes * sample_chunks;
  if (haystack.size() <= whole) {
    for (const std::uint8_t b : haystack) ++counts[b];
    return counts;
  }
  const std::size_t stride = (haystack.size() - sample_chunk_bytes) / (sample_chunks - 1);
  for (std::size_t k = 0; k < sample_chunks; ++k) {
    for (const std::uint8_t b : haystack.subspan(k * stride, sample_chunk_bytes)) ++counts[b];
  }
  return counts;
}

PatternScan::PatternScan(const BytePattern& pattern, std::span<const std::uint8_t> haystack,
                         SearchBudget& budget)
    : PatternScan(pattern, haystack, budget, sample(haystack)) {}

PatternScan::PatternScan(const BytePattern& pattern, std::span<const std::uint8_t> haystack,
                         SearchBudget& budget, const ByteCounts& counts)
    : pattern_(pattern), haystack_(haystack), budget_(budget) {
  const auto& first = pattern.first_;
  const auto& positions = pattern.positions_;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    if (first[v + 1] > first[v]) order_.push_back(static_cast<std::uint8_t>(v));
  }
  std::ranges::stable_sort(order_, {}, [&](std::uint8_t v) { return counts[v]; });
  // Smoothed, so that a value missing from the sample still weighs.
  const auto weight = [&](std::size_t position) {
    return counts[pattern.entries_[position].value] + 1;
  };

  const std::uint8_t rarest = order_.front();
  first_at_ = positions[first[rarest]];
  if (positions.size() == 1) {
    filter_ = Filter::byte;
    return;
  }
  // The pair: two positions of the rarest value when it has two (the
  // farthest apart), else its position and the next rarest value's.
  second_at_ = first[rarest + 1] - first[rarest] >= 2 ? positions[first[rarest + 1] - 1]
                                                      : positions[first[order_[1]]];
  filter_ = Filter::pair;
  if (!pattern.run_bytes_.empty()) {
    // The run's two rarest bytes against the pair's.
    std::uint64_t low = UINT64_MAX;
    std::uint64_t next = UINT64_MAX;
    for (std::size_t i = 0; i < pattern.run_bytes_.size(); ++i) {
      const std::uint64_t w = weight(pattern.run_ + i);
      if (w < low) {
        next = low, low = w;
      } else if (w < next) {
        next = w;
      }
    }
    // Estimated from the sample, as if the pair's bytes stood apart.
    std::uint64_t sampled = 0;
    for (const std::uint64_t c : counts) sampled += c;
    const std::uint64_t pair = weight(first_at_) * weight(second_at_);
    const bool common = pair * common_pair_starts > sampled * sampled;
    if (common && low * next <= pair) filter_ = Filter::run;
  }
}

const std::uint8_t* PatternScan::candidate(std::size_t start, std::size_t count) const {
  const std::uint8_t* base = haystack_.data();
  const auto& entries = pattern_.entries_;
  switch (filter_) {
    case Filter::byte: {
      const void* at = std::memchr(base + start + first_at_, entries[first_at_].value, count);
      return at == nullptr ? nullptr : static_cast<const std::uint8_t*>(at) - first_at_;
    }
    case Filter::pair:
      return find_byte_pair(base + start, count, first_at_, entries[first_at_].value, second_at_,
                       entries[second_at_].value);
    case Filter::run: {
      const std::vector<std::uint8_t>& run = pattern_.run_bytes_;
      const std::size_t run_at = pattern_.run_;
      const void* at = platform::find_bytes(base + start + run_at, count + run.size() - 1,
                                            run.data(), run.size());
      return at == nullptr ? nullptr : static_cast<const std::uint8_t*>(at) - run_at;
    }
  }
  return nullptr;
}

Result<bool> PatternScan::prove(std::size_t p) {
  const auto& first = pattern_.first_;
  const std::span<const std::uint32_t> positions = pattern_.positions_;
  const std::uint8_t* hit = haystack_.data() + p;
  // Rarest values first: a candidate that fails, fails early.
  std::uint64_t compared = 1;
  bool match = true;
  for (const std::uint8_t v : order_) {
    for (const std::uint32_t i : positions.subspan(first[v], first[v + 1] - first[v])) {
      ++compared;
      if (hit[i] != v) {
        match = false;
        break;
      }
    }
    if (!match) break;
  }
  KELBRIN_CHECK(budget_.spend(compared));
  return match;
}

std::optional<std::size_t> PatternScan::last_start(std::size_t end) const {
  const std::size_t n = pattern_.size();
  if (haystack_.size() < n || end == 0) return std::nullopt;
  return std::min(haystack_.size() - n, end - 1);
}

Result<std::optional<std::size_t>> PatternScan::next(std::size_t end) {
  const std::optional<std::size_t> last_at = last_start(end);
  if (!last_at) return std::nullopt;
  const std::size_t last = *last_at;
  while (next_ <= last) {
    const std::uint8_t* hit = candidate(next_, last - next_ + 1);
    if (hit == nullptr) {
      next_ = last + 1;
      break;
    }
    const auto p = static_cast<std::size_t>(hit - haystack_.data());
    next_ = p + 1;
    KELBRIN_TRY(const bool match, prove(p));
    if (match) return p;
  }
  return std::nullopt;
}

bool PatternScan::shares_candidates(const PatternScan& other) const {
  if (filter_ != other.filter_ || filter_ == Filter::run || haystack_.data() != other.haystack_.data() ||
      haystack_.size() != other.haystack_.size()) {
    return false;
  }
  const auto value = [](const PatternScan& s, std::size_t at) { return s.pattern_.entries_[at].value; };
  if (first_at_ != other.first_at_ || value(*this, first_at_) != value(other, first_at_)) return false;
  return filter_ == Filter::byte ||
         (second_at_ == other.second_at_ && value(*this, second_at_) == value(other, second_at_));
}

void PatternScan::candidates(std::size_t from, std::size_t end, std::vector<std::size_t>& out) const {
  const std::optional<std::size_t> last = last_start(end);
  if (!last) return;
  for (std::size_t p = from; p <= *last;) {
    const std::uint8_t* hit = candidate(p, *last - p + 1);
    if (hit == nullptr) break;
    out.push_back(static_cast<std::size_t>(hit - haystack_.data()));
    p = out.back() + 1;
  }
}

Result<std::optional<std::size_t>> PatternScan::next_among(std::span<const std::size_t> candidates,
                                                           std::size_t end) {
  const std::optional<std::size_t> last_at = last_start(end);
  if (!last_at || next_ > *last_at) return std::nullopt;
  const std::size_t last = *last_at;
  for (auto it = std::ranges::lower_bound(candidates, next_); it != candidates.end() && *it <= last; ++it) {
    next_ = *it + 1;
    KELBRIN_TRY(const bool match, prove(*it));
    if (match) return *it;
  }
  next_ = last + 1;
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
