// Code cross-references: every instruction of the exception-table
// functions that refers to one RVA, through a RIP-relative memory operand
// or as a near branch target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

/// References one search may return: bounds the result; later matches
/// only keep it marked truncated.
inline constexpr std::uint64_t max_xref_hits = 1'000'000;

namespace xref_error {
inline constexpr std::string_view analysis_limit = "ANALYSIS_LIMIT";
inline constexpr std::string_view hits_message = "bounded xref hits required";
}  // namespace xref_error

inline constexpr std::string_view xref_kind_rip = "rip";
inline constexpr std::string_view xref_kind_branch = "branch";
inline constexpr std::string_view xref_boundary = "pdata-decoded";
/// A reference in bytes of a function no decoded path reaches that decode
/// cleanly (function_code.h): read one instruction after another, not
/// proven; its bytes stay a gap.
inline constexpr std::string_view xref_boundary_unreached = "unreached-decoded";

struct CodeReference {
  std::uint32_t rva = 0;
  std::uint32_t target = 0;
  std::string kind;  // "rip" or "branch"
  std::optional<std::uint32_t> function;
  std::string boundary;
  friend bool operator==(const CodeReference&, const CodeReference&) = default;
};

struct XrefSearchResult {
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSource> sources;
  std::vector<InputFileIdentity> input_closure;
  std::vector<CodeReference> xrefs;  // scan order
  std::vector<RvaRange> gaps;        // normalised
  bool truncated = false;
  bool complete = false;
};

/// Code of functions one worker of a search decodes at a time, in bytes
/// (the index's pieces).
inline constexpr std::uint64_t xref_piece_code_bytes = 64 * 1024;

/// Decodes every .pdata function once (function_code.h) and collects the
/// references to `target`; unreadable functions, the bytes of a function
/// no decoded path reaches and executable bytes no function covers become
/// gaps. References in unreached bytes that decode cleanly are listed too,
/// with boundary "unreached-decoded". The functions are decoded on
/// `workers` threads (the usable processors by default), the answer the
/// same. Fails only with ANALYSIS_LIMIT for `max_hits` outside 1..1000000.
Result<XrefSearchResult> search_xrefs(const AnalysisImage& input, std::uint32_t target,
                                      std::uint64_t max_hits);
Result<XrefSearchResult> search_xrefs(const AnalysisImage& input, std::uint32_t target,
                                      std::uint64_t max_hits, std::size_t workers);

namespace json_records {
/// {rva, target, kind, function, boundary}; an absent function as null.
const json::Record<CodeReference>& code_reference_record();
/// The search result: identity, sources, xrefs, gaps, truncated, complete.
const json::Record<XrefSearchResult>& xref_search_result_record();
}  // namespace json_records

json::Value code_reference_to_value(const CodeReference& reference);
/// The search result; JSON_INVALID "path contains invalid UTF-8
/// characters" for an input-closure path without a UTF-8 form.
Result<json::Value> xref_search_result_to_value(const XrefSearchResult& result);

}  // namespace kelbrin::analysis
