#include "analysis/twin_key_hits.h"

#include <tuple>

namespace kelbrin::analysis {

const TwinKeyHits::Hits* TwinKeyHits::find(std::uint32_t base, std::size_t size, const std::string& key) const {
  const auto found = kept_.find(std::tie(base, size, key));
  return found != kept_.end() ? &found->second : nullptr;
}

void TwinKeyHits::keep(std::uint32_t base, std::size_t size, std::string key, Hits hits) {
  if (kept_starts_ + hits.starts.size() > max_kept_twin_starts) return;
  kept_starts_ += hits.starts.size();
  kept_.insert_or_assign(std::make_tuple(base, size, std::move(key)), std::move(hits));
}

}  // namespace kelbrin::analysis
