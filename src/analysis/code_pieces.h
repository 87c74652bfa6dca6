// Consecutive entries (functions, or runs of their code) cut into pieces of
// parallel work of about one size (core/parallel_work.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_image.h"

namespace kelbrin::analysis {

struct CodePiece {
  std::size_t first = 0;
  std::size_t end = 0;
};

/// Entries in pieces of at least `piece_size` (the last one excepted), each
/// entry counting `size_of` it.
template <class Size>
std::vector<CodePiece> pieces_of(std::size_t count, Size size_of, std::uint64_t piece_size) {
  std::vector<CodePiece> pieces;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (pieces.empty() || size >= piece_size) {
      pieces.push_back({i, i});
      size = 0;
    }
    size += size_of(i);
    pieces.back().end = i + 1;
  }
  return pieces;
}

/// The bytes an exception-table entry covers.
inline std::uint64_t code_bytes(const PdataFunction& f) { return f.end > f.begin ? f.end - f.begin : 0; }

}  // namespace kelbrin::analysis
