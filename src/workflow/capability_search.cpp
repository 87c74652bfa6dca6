#include "workflow/capability_search.h"

#include <string>

#include "core/unicode_case.h"

namespace kelbrin::workflow {

std::vector<store::RevisionSummary> filter_capabilities(std::span<const store::RevisionSummary> rows,
                                                        std::string_view query) {
  const std::string needle = unicode_lower(query);
  std::vector<store::RevisionSummary> kept;
  for (const store::RevisionSummary& row : rows) {
    if (unicode_lower(row.id).find(needle) != std::string::npos ||
        unicode_lower(row.name).find(needle) != std::string::npos) {
      kept.push_back(row);
    }
  }
  return kept;
}

}  // namespace kelbrin::workflow
