#include "analysis/function_match/code_words.h"

#include <algorithm>
#include <cassert>
#include <numeric>

namespace kelbrin::analysis {
namespace {

constexpr std::uint8_t more_bit = 0x80;
constexpr unsigned code_bits = 7;

void put_code(std::vector<std::uint8_t>& out, std::uint32_t value) {
  while (value >= more_bit) {
    out.push_back(static_cast<std::uint8_t>(value | more_bit));
    value >>= code_bits;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

std::uint32_t get_code(const std::uint8_t*& at) {
  std::uint32_t value = 0;
  for (unsigned shift = 0;; shift += code_bits) {
    const std::uint8_t b = *at++;
    value |= std::uint32_t{b & 0x7Fu} << shift;
    if ((b & more_bit) == 0) return value;
  }
}

std::size_t code_length(std::uint32_t value) {
  std::size_t n = 1;
  while (value >= more_bit) {
    value >>= code_bits;
    ++n;
  }
  return n;
}

std::uint32_t slot_of(std::uint32_t word, std::size_t mask) {
  return static_cast<std::uint32_t>((word * 0x9E3779B1u) & mask);
}

}  // namespace

void CodeWords::grow_table() {
  // Kept at most three quarters full: doubled before it would be fuller
  // (node.exe's two builds' 600,000 words fit 4 MiB of slots, not 8).
  std::size_t slots = std::max<std::size_t>(1024, table_.size());
  while (4 * (word_count() + 1) > 3 * slots) slots *= 2;
  if (slots == table_.size()) return;
  std::vector<std::uint32_t> grown(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::uint32_t k = 0; k < word_count(); ++k) {
    std::size_t at = slot_of(word_at(k), mask);
    while (grown[at] != 0) at = (at + 1) & mask;
    grown[at] = k + 1;
  }
  table_ = std::move(grown);
}

std::uint32_t CodeWords::index_of(std::uint32_t word, std::uint32_t kind) {
  grow_table();
  const std::size_t mask = table_.size() - 1;
  std::size_t at = slot_of(word, mask);
  while (table_[at] != 0) {
    if (word_at(table_[at] - 1) == word) return table_[at] - 1;
    at = (at + 1) & mask;
  }
  const auto index = static_cast<std::uint32_t>(word_count());
  words_.push_back(word);
  kinds_.push_back(kind);
  table_[at] = index + 1;
  return index;
}

void CodeWords::expect_words_of(const CodeWords& other) {
  assert(words_.empty() && expected_.empty() && size() == 0);
  expected_ = other.words_;
  expected_kinds_ = other.kinds_;
  grow_table();
}

void CodeWords::add(std::uint32_t word, std::uint32_t kind) {
  assert(!ranked_);
  put_code(stream_, index_of(word, kind));
}

void CodeWords::close_function() {
  if (!same_as_.empty()) same_as_.push_back(not_alike);
  first_.push_back(static_cast<std::uint32_t>(stream_.size()));
}

void CodeWords::close_function_as(const CodeWords& other, std::uint32_t function) {
  assert(!ranked_ && (like_ == nullptr || like_ == &other) && function < other.size());
  like_ = &other;
  if (same_as_.empty()) same_as_.assign(size(), not_alike);
  same_as_.push_back(function);
  // Its codes go: words seen only here are counted none and dropped when ranked.
  stream_.resize(first_.back());
  first_.push_back(first_.back());
}

void CodeWords::rank() {
  if (ranked_) return;
  ranked_ = true;
  // Assigned empty vectors, not `{}`: an empty list keeps the capacity.
  table_ = std::vector<std::uint32_t>();
  // Counted here, once the bytes are let go, not as they are added.
  std::vector<std::uint32_t> counts(word_count(), 0);
  for (const std::uint8_t* at = stream_.data(); at < stream_.data() + stream_.size();) ++counts[get_code(at)];
  // Ranks by occurrences, most first; ties by first sight.
  std::vector<std::uint32_t> by_rank(word_count());
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  std::ranges::stable_sort(by_rank, std::greater<>(), [&](std::uint32_t k) { return counts[k]; });
  while (common_ranks_ < by_rank.size() && counts[by_rank[common_ranks_]] >= min_common_word_occurrences) {
    ++common_ranks_;
  }
  std::vector<std::uint32_t> rank(word_count());
  for (std::uint32_t r = 0; r < by_rank.size(); ++r) rank[by_rank[r]] = r;
  // Words expected but never added are ranked last and dropped.
  while (!by_rank.empty() && counts[by_rank.back()] == 0) by_rank.pop_back();
  std::size_t length = 0;
  for (std::uint32_t k = 0; k < word_count(); ++k) length += counts[k] * code_length(rank[k]);
  counts = std::vector<std::uint32_t>();
  std::vector<std::uint8_t> ranked;
  ranked.reserve(length);
  std::vector<std::uint32_t> first(first_.size(), 0);
  const std::uint8_t* at = stream_.data();
  for (std::size_t f = 0; f + 1 < first_.size(); ++f) {
    const std::uint8_t* const end = stream_.data() + first_[f + 1];
    while (at < end) put_code(ranked, rank[get_code(at)]);
    first[f + 1] = static_cast<std::uint32_t>(ranked.size());
  }
  assert(ranked.size() == length);
  rank = std::vector<std::uint32_t>();
  stream_ = std::move(ranked);
  first_ = std::move(first);
  std::vector<std::uint32_t> kinds(by_rank.size());
  for (std::size_t r = 0; r < by_rank.size(); ++r) kinds[r] = kind_at(by_rank[r]);
  for (std::uint32_t& k : by_rank) k = word_at(k);
  by_rank.shrink_to_fit();
  same_as_.shrink_to_fit();
  words_ = std::move(by_rank);
  kinds_ = std::move(kinds);
  expected_ = {};
  expected_kinds_ = {};
}

template <class Read>
void CodeWords::read_function(std::uint32_t function, std::vector<std::uint32_t>& out, Read read) const {
  if (!same_as_.empty() && same_as_[function] != not_alike) {
    like_->read_function(same_as_[function], out, read);
    return;
  }
  out.clear();
  const std::uint8_t* at = stream_.data() + first_[function];
  const std::uint8_t* const end = stream_.data() + first_[function + 1];
  while (at < end) out.push_back(read(*this, get_code(at)));
}

void CodeWords::words_of(std::uint32_t function, std::vector<std::uint32_t>& out) const {
  read_function(function, out, [](const CodeWords& w, std::uint32_t index) { return w.word_at(index); });
}

void CodeWords::kinds_of(std::uint32_t function, std::vector<std::uint32_t>& out) const {
  read_function(function, out, [](const CodeWords& w, std::uint32_t index) { return w.kind_at(index); });
}

bool CodeWords::only_common_words(std::uint32_t function, std::vector<std::uint32_t>& scratch) const {
  if (!ranked_) return false;
  read_function(function, scratch,
                [](const CodeWords& w, std::uint32_t rank) { return std::uint32_t{rank < w.common_ranks_}; });
  return std::ranges::all_of(scratch, [](std::uint32_t common) { return common != 0; });
}

}  // namespace kelbrin::analysis
