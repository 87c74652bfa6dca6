#include "analysis/analysis_image.h"

#include <algorithm>

namespace kelbrin::analysis {

bool same_capture(const AnalysisSource& a, const AnalysisSource& b) {
  return a.kind == b.kind && a.capture_id == b.capture_id && a.process_instance == b.process_instance;
}

bool all_sources_runtime(const std::vector<AnalysisSource>& sources) {
  return std::ranges::all_of(sources, [](const AnalysisSource& s) { return s.kind == source_kind_runtime; });
}

bool all_sources_disk(const std::vector<AnalysisSource>& sources) {
  return std::ranges::all_of(sources, [](const AnalysisSource& s) { return s.kind == source_kind_disk; });
}

bool characteristics_readonly(std::uint32_t characteristics) {
  constexpr std::uint32_t mask = section_execute_bit | section_read_bit | section_write_bit;
  return (characteristics & mask) == section_read_bit;
}

bool is_sha256_text(std::string_view text) {
  if (text.size() != 64) return false;
  return std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace kelbrin::analysis
