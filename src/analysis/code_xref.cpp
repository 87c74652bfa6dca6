#include "analysis/code_xref.h"

#include <span>

#include "analysis/code_pieces.h"
#include "analysis/coverage.h"
#include "analysis/function_code.h"
#include "analysis/instruction_index.h"
#include "analysis/x86_decoder.h"
#include "core/parallel_work.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "platform/heap.h"
#include "platform/processor_count.h"

namespace kelbrin::analysis {

namespace {

// What one function adds to a search: its references in scan order and its
// gaps.
struct FunctionXrefs {
  std::vector<CodeReference> xrefs;
  std::vector<RvaRange> gaps;
};

FunctionXrefs function_xrefs(const AnalysisImage& input, const PdataFunction& f, std::uint32_t target) {
  FunctionXrefs out;
  const auto add_references = [&](std::span<const InstructionFacts> code, std::string_view boundary) {
    const auto add = [&](const InstructionFacts& d, std::string_view kind) {
      out.xrefs.push_back({d.rva, target, std::string(kind), f.begin, std::string(boundary)});
    };
    for (const InstructionFacts& d : code) {
      if (d.memory_rva == target) add(d, xref_kind_rip);
      if (d.branch_rva == target) add(d, xref_kind_branch);
    }
  };
  auto code = decode_function_code(input, f);
  if (!code) {
    out.gaps.push_back({f.begin, f.end});
    return out;
  }
  if (code->limited) out.gaps.push_back({f.begin, f.end});  // not every path followed
  add_references(code->instructions, xref_boundary);
  // Unreached bytes stay gaps; those that decode cleanly are read one
  // instruction after another, their references marked as such.
  for (const UnreachedCode& u : code->unreached) {
    out.gaps.push_back(u.range);
    if (!decodes_cleanly(u)) continue;
    auto bytes = read_rva_range(input, u.range.start, u.range.end - u.range.start);
    if (!bytes) continue;
    auto decoded = decode_facts_prefix(*bytes, u.range.start, max_decode_instructions);
    if (decoded) add_references(decoded->instructions, xref_boundary_unreached);
  }
  return out;
}

}  // namespace

Result<XrefSearchResult> search_xrefs(const AnalysisImage& input, std::uint32_t target,
                                      std::uint64_t max_hits) {
  return search_xrefs(input, target, max_hits, platform::usable_processor_count());
}

Result<XrefSearchResult> search_xrefs(const AnalysisImage& input, std::uint32_t target, std::uint64_t max_hits,
                                      std::size_t workers) {
  if (max_hits == 0 || max_hits > max_xref_hits) {
    return fail(xref_error::analysis_limit, std::string(xref_error::hits_message));
  }
  XrefSearchResult result;
  // The functions are decoded in pieces on the workers and their findings
  // taken in function order, so the answer is the one a single thread gives.
  const std::vector<PdataFunction>& functions = input.pdata_functions;
  const std::vector<CodePiece> pieces =
      pieces_of(functions.size(), [&](std::size_t i) { return code_bytes(functions[i]); }, xref_piece_code_bytes);
  std::vector<FunctionXrefs> found(functions.size());
  run_parallel(pieces.size(), workers, [&](std::size_t p) {
    for (std::size_t i = pieces[p].first; i < pieces[p].end; ++i) {
      found[i] = function_xrefs(input, functions[i], target);
    }
  });
  // What the workers' heaps freed goes back (platform/heap.h).
  platform::release_free_heap();
  for (FunctionXrefs& f : found) {
    for (CodeReference& x : f.xrefs) {
      if (result.xrefs.size() == max_hits) {
        result.truncated = true;
        break;
      }
      result.xrefs.push_back(std::move(x));
    }
    result.gaps.insert(result.gaps.end(), f.gaps.begin(), f.gaps.end());
  }
  const std::vector<RvaRange> uncovered = uncovered_executable_ranges(input);
  result.gaps.insert(result.gaps.end(), uncovered.begin(), uncovered.end());
  result.gaps = normalize_ranges(std::move(result.gaps));
  result.complete = input.section_table_complete && !result.truncated && result.gaps.empty();
  copy_input_provenance(input, result);
  return result;
}

namespace json_records {

const json::Record<CodeReference>& code_reference_record() {
  using namespace json;
  using C = CodeReference;
  static const auto r =
      record<C>("XrefHit", unknown_keys::skip, field("rva", &C::rva, codec::u32),
                field("target", &C::target, codec::u32), field("kind", &C::kind, codec::text),
                field("function", &C::function, codec::optional(codec::u32)),
                field("boundary", &C::boundary, codec::text));
  return r;
}

const json::Record<XrefSearchResult>& xref_search_result_record() {
  using namespace json;
  using R = XrefSearchResult;
  static const auto r =
      record<R>("XrefSearchResult", unknown_keys::skip,
                field("identity", &R::identity, build_identity_record()),
                field("moduleIdentity", &R::module_identity, module_name_sha_record()),
                field("sources", &R::sources, codec::list(analysis_source_record())),
                field("inputClosure", &R::input_closure, codec::list(input_file_identity_record())),
                field("xrefs", &R::xrefs, codec::list(code_reference_record())),
                field("gaps", &R::gaps, codec::list(rva_range_record())),
                field("truncated", &R::truncated, codec::boolean),
                field("complete", &R::complete, codec::boolean));
  return r;
}

}  // namespace json_records

json::Value code_reference_to_value(const CodeReference& reference) {
  return json::write(json_records::code_reference_record(), reference);
}

Result<json::Value> xref_search_result_to_value(const XrefSearchResult& result) {
  auto value = json::write_checked(json_records::xref_search_result_record(), result);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
