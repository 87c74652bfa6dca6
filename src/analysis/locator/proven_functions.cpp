#include "analysis/locator/proven_functions.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "analysis/image_names.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {

ProvenFunctions::ProvenFunctions(const AnalysisImage& input, const LookalikeTable& functions)
    : input_(input), functions_(functions) {}

std::optional<PdataFunction> ProvenFunctions::holding(std::uint32_t rva, FunctionDecodeMemo& decodes) {
  if (const PdataFunction* listed = containing_function(input_, rva)) return *listed;
  const PdataFunction* leaf = functions_.function_containing(rva);
  if (leaf == nullptr || !proven(*leaf, decodes)) return std::nullopt;
  return *leaf;
}

void ProvenFunctions::index() {
  if (indexed_) return;
  const std::vector<DirectBranch> branches = direct_branches(input_);
  const std::vector<DirectBranch> leas = rip_lea_references(input_);
  references_.reserve(branches.size() + leas.size());
  std::ranges::merge(branches, leas, std::back_inserter(references_));
  for (const auto& [rva, name] : read_image_names(input_).exports) named_.push_back(rva);
  const std::vector<std::uint32_t> relocated = relocated_pointer_targets(input_);
  named_.insert(named_.end(), relocated.begin(), relocated.end());
  std::ranges::sort(named_);
  indexed_ = true;
}

bool ProvenFunctions::proven(const PdataFunction& leaf, FunctionDecodeMemo& decodes) {
  if (const auto known = proven_.find(leaf.begin); known != proven_.end()) return known->second;
  index();
  bool proof = false;
  std::size_t checked = 0;
  std::set<std::uint32_t> seen = {leaf.begin};
  std::vector<PdataFunction> level = {leaf};
  for (std::size_t depth = 0; !proof && !level.empty() && depth <= max_leaf_proof_depth; ++depth) {
    std::vector<PdataFunction> next;
    for (const PdataFunction& f : level) {
      if (std::ranges::binary_search(named_, f.begin)) {
        proof = true;
        break;
      }
      const auto [first, last] = std::ranges::equal_range(references_, f.begin, {}, &DirectBranch::target);
      for (auto it = first; !proof && it != last && checked < max_leaf_proof_sites; ++it) {
        // A site inside the leaf itself is its own loop, no proof of its start.
        if (it->site >= f.begin && it->site < f.end) continue;
        if (const PdataFunction* listed = containing_function(input_, it->site)) {
          ++checked;
          proof = reaches(*listed, it->site, f.begin, decodes);
        } else if (const PdataFunction* caller = functions_.function_containing(it->site);
                   caller != nullptr && !seen.contains(caller->begin)) {
          ++checked;
          if (reaches(*caller, it->site, f.begin, decodes)) {
            seen.insert(caller->begin);
            next.push_back(*caller);
          }
        }
      }
      if (proof) break;
    }
    level = std::move(next);
  }
  proven_[leaf.begin] = proof;
  return proof;
}

bool ProvenFunctions::reaches(const PdataFunction& holder, std::uint32_t site, std::uint32_t target,
                              FunctionDecodeMemo& decodes) {
  const auto decoded = decodes.function(input_, holder);
  if (!*decoded) return false;
  const InstructionFacts* i = instruction_at(**decoded, site);
  return i != nullptr && (i->branch_rva == target || i->memory_rva == target);
}

}  // namespace kelbrin::analysis
