// The bytes of one analysis section: a buffer of its own, or a view of
// memory an input file's contents hold (a mapping or a read buffer), kept
// alive by every section and every copy of an image that views it.
//
// A view is never written through: changing a viewed section first copies
// its bytes into an own buffer. Copying an owned section copies its
// buffer; copying a view shares the memory.
//
// A section the file backs only in part (a virtual tail) holds its bytes in
// a block the allocator hands out zeroed: large blocks come fresh from the
// system, whose pages cost memory only once written, so a tail of zeros is
// never materialized. Such a block is shared and never written through,
// like a view, but it is the section's own memory, not an input file's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kelbrin::analysis {

class SectionBytes {
 public:
  SectionBytes() = default;
  /// Owns `own`.
  explicit SectionBytes(std::vector<std::uint8_t> own) : own_(std::move(own)) {}
  /// Views `view`, which `owner` keeps alive and unchanged.
  SectionBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view)
      : owner_(std::move(owner)), view_(view) {}
  /// Owns `size` bytes: `prefix` (at most `size` bytes), then zeros.
  static SectionBytes zero_padded(std::span<const std::uint8_t> prefix, std::size_t size);

  std::span<const std::uint8_t> span() const {
    return owner_ ? view_ : std::span<const std::uint8_t>(own_);
  }
  /// True while the bytes are a view of memory another owner holds.
  bool is_view() const { return owner_ != nullptr && !zero_padded_; }
  /// Writable bytes; a view is copied into an own buffer first.
  std::span<std::uint8_t> writable();

 private:
  std::vector<std::uint8_t> own_;
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
  bool zero_padded_ = false;  // owner_ is the section's own zeroed block
};

}  // namespace kelbrin::analysis
