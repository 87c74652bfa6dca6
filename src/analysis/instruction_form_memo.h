// The instructions at the bytes of one image's code, decoded once each and
// kept for a resolution run: their forms, and where asked in full.
//
// The twin search of every method over one image tries candidate windows
// at the same starts again and again (a family of look-alike functions is
// a candidate of each of its members' windows): each start's first
// instruction is decoded once for all of them, and a candidate whose forms
// are the window's is decoded in full once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {

/// Bytes of forms one memo keeps (4 per byte of code it was asked about,
/// `full_decode_bytes` per instruction decoded in full): bounds a run's
/// memory on the largest inputs; past it, what is asked is decoded anew at
/// every ask.
inline constexpr std::uint64_t max_form_memo_bytes = 256ull * 1024 * 1024;
/// Bytes one instruction decoded in full is counted (its texts and operands).
inline constexpr std::uint64_t full_decode_bytes = 512;

class InstructionFormMemo {
 public:
  struct Form {
    std::uint32_t code = 0;
    std::uint32_t length = 0;
    bool branches = false;  // has a near branch target
  };

  /// The form of the one instruction decoded at `offset` of `haystack`
  /// (its first byte at RVA `base`), none where none decodes. `decoded` is
  /// set where this ask decoded it, cleared where it was kept.
  std::optional<Form> at(std::span<const std::uint8_t> haystack, std::uint32_t base, std::size_t offset,
                         bool& decoded);

  /// The first `count` instructions decoded in full from `offset` of
  /// `haystack` (fewer where the bytes end or stop decoding first), as
  /// `decode_instruction_prefix` gives them over the rest of the haystack.
  /// `decoded` as above.
  std::shared_ptr<const std::vector<DecodedInstruction>> instructions(std::span<const std::uint8_t> haystack,
                                                                      std::uint32_t base, std::size_t offset,
                                                                      std::size_t count, bool& decoded);

 private:
  struct Kept {
    std::size_t size = 0;
    std::vector<std::uint32_t> forms;  // per byte: 0 until decoded
  };
  struct Full {
    std::size_t count = 0;  // the limit they were decoded with
    std::shared_ptr<const std::vector<DecodedInstruction>> instructions;
  };
  std::map<std::uint32_t, Kept> by_base_;
  std::map<std::uint32_t, Full> full_;  // by RVA
  std::uint64_t bytes_ = 0;
};

}  // namespace kelbrin::analysis
