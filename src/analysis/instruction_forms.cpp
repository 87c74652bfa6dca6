#include "analysis/instruction_forms.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace kelbrin::analysis {
namespace {

// The generated table holds offsets into two texts, not pointers: a table
// of 14,000 string pairs would otherwise be relocated at every start of the
// program, decoding or not.
struct GeneratedInstructionForm {
  std::uint16_t mnemonic;  // index into the mnemonic names
  std::uint8_t selector;   // index into the selectors
  std::uint32_t code;
};

#include "analysis/generated/instruction_forms.inc"

static_assert(std::size(kGeneratedInstructionForms) == kGeneratedFormCount);
static_assert(kGeneratedLargestCode >= 768, "the pinned jump codes lie inside the numbering");
static_assert(std::size(kGeneratedMnemonicEnds) <= std::numeric_limits<std::uint16_t>::max());
static_assert(std::size(kGeneratedMnemonicEnds) <= kGeneratedMnemonicCount);
static_assert(std::size(kGeneratedMnemonicText) ==
              kGeneratedMnemonicEnds[std::size(kGeneratedMnemonicEnds) - 1] + 1);
static_assert(std::size(kGeneratedSelectorEnds) == kGeneratedSelectorCount);
static_assert(std::size(kGeneratedSelectorText) ==
              kGeneratedSelectorEnds[kGeneratedSelectorCount - 1] + 1);
static_assert(kGeneratedSelectorCount <= std::numeric_limits<std::uint8_t>::max());

// Entry `index` of a text table: the text between its end and the previous one.
template <std::size_t TextSize, std::size_t Count>
std::string_view table_text(const char (&text)[TextSize], const std::uint32_t (&ends)[Count],
                            std::size_t index) {
  const std::uint32_t start = index == 0 ? 0 : ends[index - 1];
  return std::string_view(text + start, ends[index] - start);
}

InstructionForm form_at(std::uint32_t index) {
  const GeneratedInstructionForm& form = kGeneratedInstructionForms[index];
  return {table_text(kGeneratedMnemonicText, kGeneratedMnemonicEnds, form.mnemonic),
          table_text(kGeneratedSelectorText, kGeneratedSelectorEnds, form.selector), form.code};
}

// Mnemonic display names are not sorted in the table (the numbering keeps
// file order), so lookups go through a name-sorted index built once.
struct MnemonicRun {
  std::string_view mnemonic;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

const std::vector<MnemonicRun>& mnemonic_index() {
  static const std::vector<MnemonicRun> index = [] {
    std::vector<MnemonicRun> runs;
    runs.reserve(kGeneratedMnemonicCount);
    std::size_t previous = std::size(kGeneratedMnemonicEnds);  // no mnemonic
    for (std::uint32_t i = 0; i < kGeneratedFormCount; ++i) {
      const std::size_t mnemonic = kGeneratedInstructionForms[i].mnemonic;
      if (mnemonic != previous) {
        runs.push_back({table_text(kGeneratedMnemonicText, kGeneratedMnemonicEnds, mnemonic), i, 0});
        previous = mnemonic;
      }
      ++runs.back().count;
    }
    std::ranges::stable_sort(runs, {}, &MnemonicRun::mnemonic);
    return runs;
  }();
  return index;
}

}  // namespace

InstructionForm InstructionFormRange::iterator::operator*() const { return form_at(index_); }

InstructionFormRange instruction_forms() { return {0, static_cast<std::uint32_t>(kGeneratedFormCount)}; }

InstructionFormRange instruction_forms_of(std::string_view mnemonic) {
  const auto& index = mnemonic_index();
  const auto it = std::ranges::lower_bound(index, mnemonic, {}, &MnemonicRun::mnemonic);
  if (it == index.end() || it->mnemonic != mnemonic) return {};
  return {it->first, it->count};
}

std::optional<std::uint32_t> instruction_form_code(std::string_view mnemonic,
                                                   std::string_view selector) {
  for (const InstructionForm& form : instruction_forms_of(mnemonic)) {
    if (form.selector == selector) return form.code;
  }
  return std::nullopt;
}

bool is_near_jump_code(std::uint32_t code) {
  return (code >= jmp_code::rel16 && code <= jmp_code::rel32_64) ||
         (code >= jmp_code::rel8_16 && code <= jmp_code::rel8_64) ||
         (code >= jmp_code::rm16 && code <= jmp_code::rm64);
}

bool is_call_code(std::uint32_t code) {
  static const InstructionFormRange calls = instruction_forms_of("Call");
  for (const InstructionForm& form : calls) {
    if (form.code == code) return true;
  }
  return false;
}

}  // namespace kelbrin::analysis
