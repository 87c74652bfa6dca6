#include "analysis/instruction_form_memo.h"

namespace kelbrin::analysis {
namespace {

// A kept form: known, invalid, branches, then 4 bits of length and 25 of code.
constexpr std::uint32_t known_bit = 1u << 31;
constexpr std::uint32_t invalid_bit = 1u << 30;
constexpr std::uint32_t branch_bit = 1u << 29;
constexpr unsigned length_shift = 25;
constexpr std::uint32_t code_mask = (1u << length_shift) - 1;

std::optional<InstructionFormMemo::Form> decode_one(std::span<const std::uint8_t> haystack, std::uint32_t base,
                                                    std::size_t offset) {
  const auto facts =
      decode_facts_prefix(haystack.subspan(offset), base + static_cast<std::uint32_t>(offset), 1);
  if (!facts || facts->instructions.size() != 1) return std::nullopt;
  const InstructionFacts& i = facts->instructions.front();
  return InstructionFormMemo::Form{i.code, i.length, i.branch_rva.has_value()};
}

}  // namespace

std::optional<InstructionFormMemo::Form> InstructionFormMemo::at(std::span<const std::uint8_t> haystack,
                                                                 std::uint32_t base, std::size_t offset,
                                                                 bool& decoded) {
  decoded = true;
  auto kept = by_base_.find(base);
  if (kept == by_base_.end()) {
    if (bytes_ + 4 * haystack.size() > max_form_memo_bytes) return decode_one(haystack, base, offset);
    bytes_ += 4 * haystack.size();
    kept = by_base_.emplace(base, Kept{haystack.size(), std::vector<std::uint32_t>(haystack.size(), 0)}).first;
  }
  if (kept->second.size != haystack.size() || offset >= haystack.size()) return decode_one(haystack, base, offset);
  std::uint32_t& form = kept->second.forms[offset];
  if ((form & known_bit) == 0) {
    const std::optional<Form> one = decode_one(haystack, base, offset);
    if (!one) {
      form = known_bit | invalid_bit;
      return one;
    }
    if (one->length > 15 || one->code > code_mask) return one;  // not packable: decoded at each ask
    form = known_bit | (one->branches ? branch_bit : 0) | (one->length << length_shift) | one->code;
    return one;
  }
  decoded = false;
  if ((form & invalid_bit) != 0) return std::nullopt;
  return Form{form & code_mask, (form >> length_shift) & 0xF, (form & branch_bit) != 0};
}

std::shared_ptr<const std::vector<DecodedInstruction>> InstructionFormMemo::instructions(
    std::span<const std::uint8_t> haystack, std::uint32_t base, std::size_t offset, std::size_t count,
    bool& decoded) {
  decoded = false;
  const auto rva = base + static_cast<std::uint32_t>(offset);
  if (const auto kept = full_.find(rva); kept != full_.end() && kept->second.count >= count) {
    return kept->second.instructions;
  }
  decoded = true;
  if (offset >= haystack.size()) return nullptr;
  auto prefix = decode_instruction_prefix(haystack.subspan(offset), rva, std::max<std::size_t>(count, 1));
  if (!prefix) return nullptr;
  auto out = std::make_shared<const std::vector<DecodedInstruction>>(std::move(prefix->instructions));
  const std::uint64_t cost = full_decode_bytes * out->size();
  if (bytes_ + cost <= max_form_memo_bytes) {
    Full& kept = full_[rva];
    bytes_ += cost;
    if (kept.instructions) bytes_ -= full_decode_bytes * kept.instructions->size();
    kept = Full{count, out};
  }
  return out;
}

}  // namespace kelbrin::analysis
