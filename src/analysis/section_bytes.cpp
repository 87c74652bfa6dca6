#include "analysis/section_bytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory_advice.h"

namespace kelbrin::analysis {

SectionBytes SectionBytes::zero_padded(std::span<const std::uint8_t> prefix, std::size_t size) {
  // calloc, not a vector's resize: the zeros of a fresh block are the
  // system's, not written here.
  void* block = std::calloc(size == 0 ? 1 : size, 1);
  if (block == nullptr) throw std::bad_alloc();
  const std::size_t copied = std::min(prefix.size(), size);
  // The prefix is written into fresh memory: huge pages spare a page fault per 4 KiB.
  advise_large_block(block, copied);
  if (copied != 0) std::memcpy(block, prefix.data(), copied);
  SectionBytes out(std::shared_ptr<const void>(block, std::free),
                   std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(block), size));
  out.zero_padded_ = true;
  return out;
}

std::span<std::uint8_t> SectionBytes::writable() {
  if (owner_) {
    own_.assign(view_.begin(), view_.end());
    owner_.reset();
    view_ = {};
    zero_padded_ = false;
  }
  return own_;
}

}  // namespace kelbrin::analysis
