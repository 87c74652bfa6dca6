// The instruction words of every function of one build, held compactly for
// the alignment of two functions' code: the distinct words ranked by how
// often they occur, and each instruction as its word's rank in a
// variable-length code (seven bits a byte, low bits first). Node.exe's 6.8
// million instructions (300,000 distinct words) take 12 MiB so, against 27
// MiB of code decoded again each time, or 27 MiB of words held whole.
// Each distinct word also keeps its instruction's kind (its form and
// length, what is left where offsets and registers changed), four bytes a
// word (1.2 MiB on node.exe): a function's kinds are read through its words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelbrin::analysis {

class CodeWords {
 public:
  /// Before the first word: takes the words of `other` (another build of
  /// the module, whose words mostly recur) as the first seen, in its
  /// order, so that the codes of first sight are nearly those of the ranks
  /// when `other` is ranked. They are read where `other` holds them: it
  /// must outlive this, unchanged, until this is ranked. Those never added
  /// here take no room once ranked.
  void expect_words_of(const CodeWords& other);
  /// Appends one instruction's word, and its kind, to the function being
  /// added. A word has one kind: the first given is kept.
  void add(std::uint32_t word, std::uint32_t kind);
  /// Ends the function being added: the words added since the last end
  /// are its own.
  void close_function();
  /// Ends the function being added as one with the words of `function` of
  /// `other` (their code is the same): they are read there, not held
  /// twice. `other` must outlive this, unchanged; one other at most.
  void close_function_as(const CodeWords& other, std::uint32_t function);
  /// Ranks the words once every function is added (a third smaller than
  /// the codes of first sight), so that the most frequent take one byte.
  /// `words_of` reads the same before and after: a caller ranks once the
  /// bytes the words were read from are let go, so that the two streams
  /// are never held beside them.
  void rank();
  /// Room for the codes of `bytes` of code: one byte each is the most a
  /// stream of first sight takes in practice, so it is not copied as it
  /// grows (memory reserved and not written takes none).
  void reserve(std::size_t bytes) { stream_.reserve(bytes); }

  std::size_t size() const { return first_.empty() ? 0 : first_.size() - 1; }
  /// The function's words in order (replacing `out`).
  void words_of(std::uint32_t function, std::vector<std::uint32_t>& out) const;
  /// The kinds of the function's instructions in order (replacing `out`).
  void kinds_of(std::uint32_t function, std::vector<std::uint32_t>& out) const;
  /// Whether each of the function's words occurs `min_common_word_occurrences`
  /// times at least in its build (`scratch` is replaced): code any function
  /// might hold, a frame, a forwarding of arguments. False until ranked.
  bool only_common_words(std::uint32_t function, std::vector<std::uint32_t>& scratch) const;
  static constexpr std::uint32_t min_common_word_occurrences = 8;

 private:
  // While adding: words by order of first sight, an open-addressed table
  // of those indexes plus one (0: free), and the stream of first-sight
  // indexes (the occurrences of each are counted from it when ranked).
  // Ranked: words by rank and the stream of ranks. Offsets fit 32 bits: an input of at most 512 MiB decodes to no
  // more instructions than bytes, each code at most five bytes.
  std::span<const std::uint32_t> expected_;  // the first words seen, while adding
  std::span<const std::uint32_t> expected_kinds_;
  std::vector<std::uint32_t> words_;  // the words seen after them
  std::vector<std::uint32_t> kinds_;  // the kind of each of `words_`
  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> stream_;
  std::vector<std::uint32_t> first_{0};  // by function, one more than functions
  // By function, once one is closed as another's: that function of `like_`
  // (`not_alike` where its words are its own).
  static constexpr std::uint32_t not_alike = 0xFFFF'FFFFu;
  const CodeWords* like_ = nullptr;
  std::vector<std::uint32_t> same_as_;
  bool ranked_ = false;
  // Once ranked: how many of the first ranks occur `min_common_word_occurrences` times at least.
  std::uint32_t common_ranks_ = 0;
  std::size_t word_count() const { return expected_.size() + words_.size(); }
  std::uint32_t word_at(std::uint32_t index) const {
    return index < expected_.size() ? expected_[index] : words_[index - expected_.size()];
  }
  std::uint32_t kind_at(std::uint32_t index) const {
    return index < expected_kinds_.size() ? expected_kinds_[index] : kinds_[index - expected_kinds_.size()];
  }
  std::uint32_t index_of(std::uint32_t word, std::uint32_t kind);
  template <class Read>
  void read_function(std::uint32_t function, std::vector<std::uint32_t>& out, Read read) const;
  void grow_table();
};

}  // namespace kelbrin::analysis
