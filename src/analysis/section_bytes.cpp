#include "analysis/section_bytes.h"

namespace kelbrin::analysis {

std::span<std::uint8_t> SectionBytes::writable() {
  if (owner_) {
    own_.assign(view_.begin(), view_.end());
    owner_.reset();
    view_ = {};
  }
  return own_;
}

}  // namespace kelbrin::analysis
