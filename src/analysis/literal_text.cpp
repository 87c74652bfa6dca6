#include "analysis/literal_text.h"

#include <algorithm>

#include "analysis/instruction_forms.h"
#include "analysis/locator/step_context.h"
#include "analysis/passed_bytes.h"

namespace kelbrin::analysis {

namespace {

// The known bytes from `rva` to the end of their range (a section's known
// range, or bytes a capture passed), with the range's first RVA; none where
// `rva` is in no range.
std::optional<PassedBytes::Held> known_from(const AnalysisImage& input, std::uint32_t rva) {
  const AnalysisSection* s = containing_section(input, rva);
  if (s == nullptr) return std::nullopt;
  if (const RvaRange* known = s->known_range_at(rva)) {
    return PassedBytes::Held{known->start, s->bytes().subspan(known->start - s->rva, known->end - known->start)};
  }
  if (input.passed_bytes == nullptr) return std::nullopt;
  return input.passed_bytes->range_at(rva);
}

// The text at `at` of `known` (a known range, its first byte at RVA
// `start`), by the rule above.
std::optional<std::string> text_in(std::span<const std::uint8_t> known, std::uint32_t start, std::uint32_t rva) {
  const std::size_t at = rva - start;
  constexpr std::uint32_t own_alignment = 16;
  if (at > 0 && known[at - 1] != 0 && rva % own_alignment != 0) return std::nullopt;
  const std::size_t end = std::min(known.size(), at + max_literal_text_bytes);
  for (std::size_t i = at; i < end; ++i) {
    const std::uint8_t b = known[i];
    if (b == 0) {
      if (i - at < min_literal_text_bytes) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(known.data() + at), i - at);
    }
    if (!is_text_byte(b)) return std::nullopt;
  }
  return std::nullopt;
}

// The constant a `mov` of an immediate writes to a register (B8+r) or to a
// register or memory (C7 /0), REX prefixes allowed; none for any other
// instruction.
std::optional<std::uint64_t> moved_constant(std::span<const std::uint8_t> b) {
  std::size_t k = 0;
  bool wide = false;
  if (k < b.size() && (b[k] & 0xf0) == 0x40) wide = (b[k++] & 0x08) != 0;
  if (k >= b.size()) return std::nullopt;
  const std::uint8_t op = b[k];
  std::size_t size = 4;
  if (op >= 0xb8 && op <= 0xbf) {
    if (wide) size = 8;
    if (b.size() != k + 1 + size) return std::nullopt;
  } else if (op == 0xc7) {
    if (k + 1 >= b.size() || (b[k + 1] >> 3 & 7) != 0 || b.size() < k + 2 + size) return std::nullopt;
  } else {
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < size; ++i) v |= std::uint64_t{b[b.size() - size + i]} << (8 * i);
  return v;
}

// The bytes of instruction `i`, where they are known.
std::span<const std::uint8_t> instruction_bytes(const AnalysisImage& input, const InstructionFacts& i) {
  const std::optional<PassedBytes::Held> held = known_from(input, i.rva);
  if (!held || held->bytes.size() - (i.rva - held->start) < i.length) return {};
  return held->bytes.subspan(i.rva - held->start, i.length);
}

// The form codes of `mnemonic` (display name).
std::vector<std::uint32_t> codes_of(std::string_view mnemonic) {
  std::vector<std::uint32_t> out;
  for (const InstructionForm& f : instruction_forms_of(mnemonic)) out.push_back(f.code);
  return out;
}

bool is_lea(std::uint32_t code) {
  static const std::vector<std::uint32_t> codes = codes_of("Lea");
  return std::ranges::find(codes, code) != codes.end();
}

bool is_mov(std::uint32_t code) {
  static const std::vector<std::uint32_t> codes = codes_of("Mov");
  return std::ranges::find(codes, code) != codes.end();
}

// The count the first constant moved in the few instructions after
// `instructions[at]` gives; none where a branch comes first.
std::optional<std::uint64_t> count_after(const AnalysisImage& input, std::span<const InstructionFacts> instructions,
                                         std::size_t at) {
  for (std::size_t k = at + 1; k < instructions.size() && k <= at + max_text_count_distance; ++k) {
    const InstructionFacts& next = instructions[k];
    if (next.branch_rva || next.terminator) return std::nullopt;
    if (!is_mov(next.code)) continue;
    if (const std::optional<std::uint64_t> count = moved_constant(instruction_bytes(input, next))) return count;
  }
  return std::nullopt;
}

}  // namespace

bool is_text_byte(std::uint8_t b) { return (b >= 0x20 && b <= 0x7e) || b == '\t' || b == '\n' || b == '\r'; }

std::optional<std::string> literal_text(const AnalysisImage& input, std::uint32_t rva) {
  const AnalysisSection* s = containing_section(input, rva);
  if (s == nullptr || s->executable) return std::nullopt;
  const std::optional<PassedBytes::Held> held = known_from(input, rva);
  if (!held) return std::nullopt;
  return text_in(held->bytes, held->start, rva);
}

std::optional<std::string> counted_text(const AnalysisImage& input, std::uint32_t rva, std::uint64_t count) {
  if (count < min_literal_text_bytes || count > max_literal_text_bytes) return std::nullopt;
  const AnalysisSection* s = containing_section(input, rva);
  if (s == nullptr || s->executable) return std::nullopt;
  const std::optional<PassedBytes::Held> held = known_from(input, rva);
  if (!held) return std::nullopt;
  const std::span<const std::uint8_t> from = held->bytes.subspan(rva - held->start);
  if (from.size() < count || !std::ranges::all_of(from.first(count), is_text_byte)) return std::nullopt;
  // Its run ends in a NUL soon enough for a read passing the file to keep
  // it (matching_read.h): a build read either way has its texts.
  const std::span<const std::uint8_t> run = from.first(std::min(from.size(), max_counted_text_run_bytes));
  const auto end = std::ranges::find_if_not(run, is_text_byte);
  if (end == run.end() || *end != 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(from.data()), count);
}

std::vector<std::string> literal_texts(const AnalysisImage& input,
                                       std::span<const InstructionFacts> instructions) {
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < instructions.size(); ++k) {
    const InstructionFacts& i = instructions[k];
    if (!i.memory_rva) continue;
    std::optional<std::string> text = literal_text(input, *i.memory_rva);
    if (!text && is_lea(i.code)) {
      if (const std::optional<std::uint64_t> count = count_after(input, instructions, k)) {
        text = counted_text(input, *i.memory_rva, *count);
      }
    }
    if (text) texts.push_back(std::move(*text));
  }
  std::ranges::sort(texts);
  texts.erase(std::ranges::unique(texts).begin(), texts.end());
  return texts;
}

bool share_a_text(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) return true;
    a[i] < b[j] ? ++i : ++j;
  }
  return false;
}

}  // namespace kelbrin::analysis
