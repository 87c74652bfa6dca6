#include "analysis/instruction_forms.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace kelbrin::analysis {
namespace {

struct GeneratedInstructionForm {
  std::string_view mnemonic;
  std::string_view selector;
  std::uint32_t code;
};

#include "analysis/generated/instruction_forms.inc"

static_assert(std::size(kGeneratedInstructionForms) == kGeneratedFormCount);
static_assert(kGeneratedLargestCode >= 768, "the pinned jump codes lie inside the numbering");

constexpr std::array<InstructionForm, kGeneratedFormCount> make_forms() {
  std::array<InstructionForm, kGeneratedFormCount> out{};
  for (std::size_t i = 0; i < kGeneratedFormCount; ++i) {
    out[i] = {kGeneratedInstructionForms[i].mnemonic, kGeneratedInstructionForms[i].selector,
              kGeneratedInstructionForms[i].code};
  }
  return out;
}

const std::array<InstructionForm, kGeneratedFormCount>& forms_table() {
  static constexpr std::array<InstructionForm, kGeneratedFormCount> table = make_forms();
  return table;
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
    const auto& forms = forms_table();
    for (std::uint32_t i = 0; i < forms.size(); ++i) {
      if (runs.empty() || runs.back().mnemonic != forms[i].mnemonic) {
        runs.push_back({forms[i].mnemonic, i, 0});
      }
      ++runs.back().count;
    }
    std::ranges::sort(runs, {}, &MnemonicRun::mnemonic);
    return runs;
  }();
  return index;
}

}  // namespace

std::span<const InstructionForm> instruction_forms() { return forms_table(); }

std::span<const InstructionForm> instruction_forms_of(std::string_view mnemonic) {
  const auto& index = mnemonic_index();
  const auto it = std::ranges::lower_bound(index, mnemonic, {}, &MnemonicRun::mnemonic);
  if (it == index.end() || it->mnemonic != mnemonic) return {};
  return std::span<const InstructionForm>(forms_table()).subspan(it->first, it->count);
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

}  // namespace kelbrin::analysis
