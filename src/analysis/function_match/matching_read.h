// The read of a build's module file for matching (InputFileSystem::read_code):
// the code, its exception table and relocations held as code analysis holds
// them, and of the other sections only what the matching reads, kept as
// the read passes it (passed_bytes.h):
// - every NUL-terminated run of at least `min_literal_text_bytes` printable
//   bytes (the texts a function may reference, most names), each with the
//   byte before it and at most its last `max_image_name_bytes` bytes, and
//   the first bytes of every name the import and export tables point to;
// - the unwind information of every exception-table entry that chains to
//   another, and the entry it chains to (the exception table is read ahead
//   of the sections it points into);
// - the import descriptors and lookup tables and the export directory and
//   tables, chased from the directories as they pass;
// - every 8-byte slot, at an RVA that is a multiple of 8, holding an address
//   in code: the function pointers of the tables a function references.
// Whatever a reader then finds is the file's own bytes, so the matching
// reads what the whole file shows. A table that lies before what points to
// it has passed unkept: `complete` is then false, and the build is read
// whole instead.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/passed_bytes.h"
#include "platform/file_image.h"

namespace kelbrin::analysis {

class MatchingRead {
 public:
  MatchingRead();
  ~MatchingRead();
  MatchingRead(const MatchingRead&) = delete;
  MatchingRead& operator=(const MatchingRead&) = delete;

  /// The read's `choose`: `code_analysis_file_ranges`, or none (the whole
  /// file held, nothing kept here) where the headers do not lie in `head`
  /// or `head` reaches into a section this read would keep pieces of.
  std::optional<std::vector<platform::FileRange>> held_ranges(std::span<const std::uint8_t> head);
  /// The read's `ahead`: the exception tables.
  std::vector<platform::FileRange> ahead_ranges(std::span<const std::uint8_t> head);
  void ahead(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// The read's `pieces`: the file's next bytes, from its first.
  void piece(std::span<const std::uint8_t> bytes);

  /// Once the read is done: whether it kept all the matching reads (true
  /// where it held the whole file).
  bool complete() const;
  /// The bytes kept, for the input read (none where the read held the
  /// whole file).
  std::shared_ptr<const PassedBytes> take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::analysis
