#include "analysis/function_match/build_matching.h"

#include <optional>

#include "analysis/function_match/kept_matching.h"

namespace kelbrin::analysis {
namespace {

// The digest naming an input: its file's, or where it has none recorded,
// those of its sections.
std::string matching_input_key(const AnalysisImage& input) {
  if (is_sha256_text(input.module_identity.sha256)) return input.module_identity.sha256;
  std::string key;
  for (const AnalysisSection& s : input.sections) key += s.sha256();
  return key;
}

}  // namespace

Result<const BuildMatching*> BuildMatchings::get(const AnalysisImage& source, const AnalysisImage& target,
                                                 SearchBudget& budget) {
  Key key{matching_input_key(source), matching_input_key(target), &source, &target};
  if (const auto it = done_.find(key); it != done_.end()) return it->second.get();
  // Only builds named by their module files' digests are kept beyond the
  // command: a key of section digests names no file.
  const bool keepable = keep_ != nullptr && is_sha256_text(source.module_identity.sha256) &&
                        is_sha256_text(target.module_identity.sha256);
  std::optional<BuildMatching> m;
  if (keepable) m = keep_->recall(source.module_identity.sha256, target.module_identity.sha256);
  if (!m) {
    Result<BuildMatching> built = match_builds(source, target, budget);
    if (!built) return std::unexpected(built.error());
    ++built_;
    if (keepable) keep_->keep(source.module_identity.sha256, target.module_identity.sha256, *built);
    m = std::move(*built);
  }
  auto kept = std::make_unique<BuildMatching>(std::move(*m));
  const BuildMatching* p = kept.get();
  done_.emplace(std::move(key), std::move(kept));
  return p;
}

}  // namespace kelbrin::analysis
