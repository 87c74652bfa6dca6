#include "analysis/code_xref.h"

#include "analysis/address_map.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {

Result<XrefSearchResult> search_xrefs(const AnalysisImage& input, std::uint32_t target,
                                      std::uint64_t max_hits) {
  if (max_hits == 0 || max_hits > max_xref_hits) {
    return fail(xref_error::analysis_limit, std::string(xref_error::hits_message));
  }
  XrefSearchResult result;
  const auto add = [&](const InstructionFacts& d, std::string_view kind, std::uint32_t function) {
    if (result.xrefs.size() == max_hits) {
      result.truncated = true;
      return;
    }
    result.xrefs.push_back(
        {d.rva, target, std::string(kind), function, std::string(xref_boundary)});
  };
  for (const PdataFunction& f : input.pdata_functions) {
    const std::uint32_t size = f.end >= f.begin ? f.end - f.begin : 0;
    auto bytes = read_rva_range(input, f.begin, size);
    if (!bytes) {
      result.gaps.push_back({f.begin, f.end});
      continue;
    }
    auto decoded = decode_instruction_facts(*bytes, f.begin, xref_function_instruction_limit);
    if (!decoded) {
      result.gaps.push_back({f.begin, f.end});
      continue;
    }
    for (const InstructionFacts& d : *decoded) {
      if (d.memory_rva == target) add(d, xref_kind_rip, f.begin);
      if (d.branch_rva == target) add(d, xref_kind_branch, f.begin);
    }
  }
  const std::vector<RvaRange> uncovered = uncovered_executable_ranges(input);
  result.gaps.insert(result.gaps.end(), uncovered.begin(), uncovered.end());
  result.gaps = normalize_ranges(std::move(result.gaps));
  result.complete = input.section_table_complete && !result.truncated && result.gaps.empty();
  result.identity = input.identity;
  result.module_identity = input.module_identity;
  result.sources = input.sources;
  result.input_closure = input.input_closure;
  return result;
}

json::Value code_reference_to_value(const CodeReference& r) {
  return json::make_object({
      {"rva", r.rva},
      {"target", r.target},
      {"kind", r.kind},
      {"function", r.function ? json::Value(*r.function) : json::Value(nullptr)},
      {"boundary", r.boundary},
  });
}

json::Value xref_search_result_to_value(const XrefSearchResult& result) {
  json::Array xrefs;
  xrefs.reserve(result.xrefs.size());
  for (const CodeReference& r : result.xrefs) xrefs.push_back(code_reference_to_value(r));
  return json::make_object({
      {"identity", build_identity_to_value(result.identity)},
      {"moduleIdentity", module_identity_to_value(result.module_identity)},
      {"sources", analysis_sources_to_value(result.sources)},
      {"inputClosure", input_closure_to_value(result.input_closure)},
      {"xrefs", json::Value(std::move(xrefs))},
      {"gaps", rva_ranges_to_value(result.gaps)},
      {"truncated", result.truncated},
      {"complete", result.complete},
  });
}

}  // namespace kelbrin::analysis
