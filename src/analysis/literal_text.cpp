#include "analysis/literal_text.h"

#include <algorithm>

#include "analysis/locator/step_context.h"
#include "analysis/passed_bytes.h"

namespace kelbrin::analysis {

namespace {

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
    if ((b < 0x20 || b > 0x7e) && b != '\t' && b != '\n' && b != '\r') return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> literal_text(const AnalysisImage& input, std::uint32_t rva) {
  const AnalysisSection* s = containing_section(input, rva);
  if (s == nullptr || s->executable) return std::nullopt;
  if (const RvaRange* known = s->known_range_at(rva)) {
    return text_in(s->bytes().subspan(known->start - s->rva, known->end - known->start), known->start, rva);
  }
  if (input.passed_bytes == nullptr) return std::nullopt;
  const std::optional<PassedBytes::Held> kept = input.passed_bytes->range_at(rva);
  if (!kept) return std::nullopt;
  return text_in(kept->bytes, kept->start, rva);
}

std::vector<std::string> literal_texts(const AnalysisImage& input,
                                       std::span<const InstructionFacts> instructions) {
  std::vector<std::string> texts;
  for (const InstructionFacts& i : instructions) {
    if (!i.memory_rva) continue;
    if (std::optional<std::string> text = literal_text(input, *i.memory_rva)) texts.push_back(std::move(*text));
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
