// Byte patterns: the "48 8B 0D ?? ?? ?? ??" notation of static analysis and
// texts searched as bytes, and the one matcher that runs them.
//
// Notation: tokens separated by Unicode white space; "??" or "?" is a
// wildcard, exactly two hexadecimal digits (either case) a concrete byte.
// Tokens are never split ("488B" is an error). A pattern holds 1 to
// `max_pattern_entries` entries with at least one concrete byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/analysis_budget.h"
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

/// Pattern entries one search may compare while proving its candidates,
/// over all the ranges it scans: a candidate costs one plus the entries
/// compared. The scan itself is one pass; this bounds the rest, which
/// grows with pattern length times candidates (a long pattern whose
/// concrete bytes are all common in the bytes searched). About a few
/// seconds of comparing; a search needing more fails rather than runs on.
inline constexpr std::uint64_t max_search_comparisons = std::uint64_t{1} << 32;

namespace pattern_error {
inline constexpr std::string_view search_limit = "PATTERN_SEARCH_LIMIT";
inline constexpr std::string_view search_limit_message =
    "pattern search exceeded its comparison bound";
inline constexpr std::string_view search_limit_next_action =
    "add concrete bytes that are rare in the searched bytes, or narrow the search to a section";
}  // namespace pattern_error

/// What a budget bounds, and the error it fails with when spent.
struct BudgetKind {
  std::string_view code;
  std::string_view message;
  std::string_view next_action;
};

/// The budget of one search.
inline constexpr BudgetKind search_budget_kind{pattern_error::search_limit,
                                               pattern_error::search_limit_message,
                                               pattern_error::search_limit_next_action};

/// The budget of one command's analysis (analysis_budget.h).
inline constexpr BudgetKind analysis_budget_kind{budget_error::analysis_limit,
                                                 budget_error::analysis_limit_message,
                                                 budget_error::analysis_limit_next_action};

/// Units to spend: those of one search, shared by every range it scans, or
/// of a larger whole (a locator method, a migration, a command) that its
/// searches, decodes and checks draw from. A budget that is part of a
/// larger one (`whole`) spends from both and fails with the first that runs
/// out; its refusal names the member (`Cost`) whose spend did it and what
/// each member spent ("limit", "member", "spent", "nextAction").
struct SearchBudget {
  std::uint64_t limit = max_search_comparisons;  // may be lowered, never raised
  std::uint64_t spent = 0;
  const BudgetKind* kind = &search_budget_kind;
  SearchBudget* whole = nullptr;
  CostTally by_cost{};  // `spent` by member

  /// Spends `n` on `cost`, or the error of the first budget (this one, then
  /// its wholes) that `n` takes past its limit.
  Result<void> spend(std::uint64_t n, Cost cost = Cost::comparisons);
};

/// A compiled pattern: its entries and, per byte value, the positions
/// that hold it concretely (the verification order is chosen per
/// haystack, rarest value first).
class BytePattern {
 public:
  /// Requires at least one entry and one concrete entry. Notation
  /// patterns are bounded by `compile_pattern`; text patterns are as long
  /// as their text.
  explicit BytePattern(std::vector<PatternEntry> entries);

  std::size_t size() const { return entries_.size(); }
  const std::vector<PatternEntry>& entries() const { return entries_; }

 private:
  friend class PatternScan;
  std::vector<PatternEntry> entries_;
  // The concrete positions grouped by value: those of value v are
  // positions_[first_[v] .. first_[v + 1]), ascending.
  std::vector<std::uint32_t> positions_;
  std::array<std::uint32_t, 257> first_{};
  std::size_t run_ = 0;                  // start of the longest concrete run
  std::vector<std::uint8_t> run_bytes_;  // its values, when long enough to search whole
};

/// The matches of one pattern in one haystack, in position order,
/// overlapping ones included. It samples the haystack's byte frequencies
/// once, then looks for candidates by the pattern's rarest concrete
/// bytes (a pair of them 16 or 32 starts at a time, a lone one with
/// memchr, or a long concrete run with the C library's substring search,
/// whichever the sample says is rarer), and proves each candidate by
/// comparing the rarest values first, so that a mismatch is found early.
class PatternScan {
 public:
  /// How often each byte value occurs in a sample of a haystack, the
  /// weights a scan chooses its filter by: scans of one haystack can
  /// share one sample.
  using ByteCounts = std::array<std::uint64_t, 256>;
  static ByteCounts sample(std::span<const std::uint8_t> haystack);

  /// `pattern`, `haystack` and `budget` outlive the scan.
  PatternScan(const BytePattern& pattern, std::span<const std::uint8_t> haystack,
              SearchBudget& budget);
  /// As above, weighed by `counts`, the sample of `haystack`.
  PatternScan(const BytePattern& pattern, std::span<const std::uint8_t> haystack,
              SearchBudget& budget, const ByteCounts& counts);

  /// The next match (after the previous one) that starts before `end`,
  /// none past the last, or PATTERN_SEARCH_LIMIT {limit} when proving
  /// candidates would spend more than the budget's limit. A later call
  /// with a greater `end` goes on where this one stopped.
  Result<std::optional<std::size_t>> next(std::size_t end = SIZE_MAX);

  // Scans of several patterns over one haystack whose candidates are found
  // alike can share the pass that finds them: one scan lists the candidates
  // of a stretch, and each proves them as its `next` would.

  /// Whether `other`, over the same haystack, finds its candidates as this
  /// scan does: the same filter on the same values at the same offsets.
  bool shares_candidates(const PatternScan& other) const;
  /// Appends to `out`, ascending, the candidate starts from `from` on that
  /// start before `end`, up to this scan's last start.
  void candidates(std::size_t from, std::size_t end, std::vector<std::size_t>& out) const;
  /// As `next(end)`, given the candidates up to `end` that a scan sharing
  /// this one's listed (its pattern no longer than this one's) from
  /// `position()` or earlier: the same matches, the budget spent alike.
  Result<std::optional<std::size_t>> next_among(std::span<const std::size_t> candidates,
                                                std::size_t end);
  /// The first start not yet examined.
  std::size_t position() const { return next_; }

 private:
  enum class Filter : std::uint8_t { byte, pair, run };
  const std::uint8_t* candidate(std::size_t start, std::size_t count) const;
  // The last start before `end` where the whole pattern fits; none when
  // the pattern is longer than the haystack or `end` is 0.
  std::optional<std::size_t> last_start(std::size_t end) const;
  // Compares the pattern at the candidate `p` (rarest values first), and
  // spends the comparisons.
  Result<bool> prove(std::size_t p);

  const BytePattern& pattern_;
  std::span<const std::uint8_t> haystack_;
  SearchBudget& budget_;
  std::vector<std::uint8_t> order_;  // values the pattern holds, rarest first
  Filter filter_ = Filter::byte;
  std::size_t first_at_ = 0;   // the rarest concrete position
  std::size_t second_at_ = 0;  // the next rarest (pair filter)
  std::size_t next_ = 0;       // first start not yet examined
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
