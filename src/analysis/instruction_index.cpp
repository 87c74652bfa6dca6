#include "analysis/instruction_index.h"

#include <algorithm>

#include "analysis/address_map.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/input_integrity.h"
#include "analysis/x86_decoder.h"
#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {
namespace {

AnalysisIssue function_issue(const Error& error, const PdataFunction& f,
                             std::string_view next_action) {
  return {error.code,
          std::string(index_issue_step),
          error.message,
          {{f.begin, f.end}},
          std::string(next_action)};
}

// [rva, rva + size) of every executable section, cut at 2^32.
std::vector<RvaRange> executable_domain(const AnalysisImage& input) {
  std::vector<RvaRange> domain;
  for (const AnalysisSection& s : input.sections) {
    if (!s.executable) continue;
    domain.push_back(
        {s.rva, static_cast<std::uint32_t>(std::min<std::uint64_t>(s.end(), 0xFFFFFFFFull))});
  }
  return domain;
}

}  // namespace

std::vector<RvaRange> uncovered_executable_ranges(const AnalysisImage& input) {
  std::vector<RvaRange> covered;
  covered.reserve(input.pdata_functions.size());
  for (const PdataFunction& f : input.pdata_functions) covered.push_back({f.begin, f.end});
  return intersect_ranges(executable_domain(input), std::move(covered)).gaps;
}

Result<AnalysisIndex> build_analysis_index(InputFileSystem& files, const AnalysisImage& input,
                                           std::uint64_t max_instructions) {
  KELBRIN_CHECK(recheck_input_hashes(files, input));
  return index_instructions(input, max_instructions);
}

Result<AnalysisIndex> index_instructions(const AnalysisImage& input,
                                         std::uint64_t max_instructions) {
  if (max_instructions == 0 || max_instructions > max_index_instructions) {
    return fail(index_error::index_limit, std::string(index_error::index_limit_message));
  }
  AnalysisIndex index;
  std::uint64_t count = 0;
  for (const PdataFunction& f : input.pdata_functions) {
    if (count >= max_instructions) {
      index.gaps.push_back({f.begin, f.end});
      index.truncated = true;
      continue;
    }
    const std::uint32_t size = f.end >= f.begin ? f.end - f.begin : 0;
    auto bytes = read_rva_range(input, f.begin, size);
    if (!bytes) {
      index.gaps.push_back({f.begin, f.end});
      index.issues.push_back(function_issue(bytes.error(), f, next_action_unreadable));
      continue;
    }
    const std::uint64_t limit = std::min(max_instructions - count, max_decode_instructions);
    auto decoded = decode_instruction_facts(*bytes, f.begin, limit);
    if (!decoded) {
      index.gaps.push_back({f.begin, f.end});
      index.issues.push_back(function_issue(decoded.error(), f, next_action_undecodable));
      continue;
    }
    if (!decoded->empty()) {
      const InstructionFacts& last = decoded->back();
      if (static_cast<std::uint32_t>(last.rva + last.length) < f.end) {
        index.gaps.push_back({f.begin, f.end});
        index.truncated = true;
      }
    }
    for (const InstructionFacts& d : *decoded) {
      index.instructions.push_back({d.rva, f.begin, d.code, d.memory_rva, d.branch_rva});
    }
    count += decoded->size();
  }
  const std::vector<RvaRange> uncovered = uncovered_executable_ranges(input);
  index.gaps.insert(index.gaps.end(), uncovered.begin(), uncovered.end());
  index.gaps = normalize_ranges(std::move(index.gaps));
  index.complete = input.section_table_complete && !index.truncated && index.gaps.empty();
  index.identity = input.identity;
  index.module_identity = input.module_identity;
  index.input_closure = input.input_closure;
  index.functions = input.pdata_functions;
  return index;
}

namespace json_records {

const json::Record<PdataFunction>& pdata_function_record() {
  using namespace json;
  static const auto r = record<PdataFunction>("PdataFunction", unknown_keys::skip,
                                              field("begin", &PdataFunction::begin, codec::u32),
                                              field("end", &PdataFunction::end, codec::u32),
                                              field("unwind", &PdataFunction::unwind, codec::u32));
  return r;
}

const json::Record<IndexInstruction>& index_instruction_record() {
  using namespace json;
  using I = IndexInstruction;
  static const auto r =
      record<I>("IndexInstruction", unknown_keys::skip, field("rva", &I::rva, codec::u32),
                field("function", &I::function, codec::u32), field("code", &I::code, codec::u32),
                field("memoryRva", &I::memory_rva, codec::optional(codec::u32)),
                field("branchRva", &I::branch_rva, codec::optional(codec::u32)));
  return r;
}

const json::Record<AnalysisIssue>& analysis_issue_record() {
  using namespace json;
  static const auto r = record<AnalysisIssue>(
      "LocatorIssue", unknown_keys::skip, field("code", &AnalysisIssue::code, codec::text),
      field("step", &AnalysisIssue::step, codec::text),
      field("reason", &AnalysisIssue::reason, codec::text),
      field("ranges", &AnalysisIssue::ranges, codec::list(rva_range_record())),
      field("nextAction", &AnalysisIssue::next_action, codec::text));
  return r;
}

const json::Record<AnalysisIndex>& analysis_index_record() {
  using namespace json;
  using A = AnalysisIndex;
  static const auto r =
      record<A>("AnalysisIndex", unknown_keys::skip, field("schema", &A::schema, codec::text),
                field("identity", &A::identity, build_identity_record()),
                field("moduleIdentity", &A::module_identity, module_name_sha_record()),
                field("inputClosure", &A::input_closure, codec::list(input_file_identity_record())),
                field("functions", &A::functions, codec::list(pdata_function_record())),
                field("instructions", &A::instructions, codec::list(index_instruction_record())),
                field("gaps", &A::gaps, codec::list(rva_range_record())),
                field("truncated", &A::truncated, codec::boolean),
                field("complete", &A::complete, codec::boolean),
                field("issues", &A::issues, codec::list(analysis_issue_record())));
  return r;
}

}  // namespace json_records

json::Value analysis_issue_to_value(const AnalysisIssue& issue) {
  return json::write(json_records::analysis_issue_record(), issue);
}

Result<std::string> analysis_index_to_text(const AnalysisIndex& index,
                                           const json::TextForm& form) {
  // Text bytes per instruction and per function, a little above what the
  // indented and the compact forms take, so the text grows in one step.
  const bool compact = form.layout == json::TextLayout::compact;
  const std::size_t hint = index.instructions.size() * (compact ? 88 : 140) +
                           index.functions.size() * (compact ? 48 : 80) + 4096;
  auto text = json::to_text_checked(json_records::analysis_index_record(), index, form, hint);
  if (!text) return fail(json::error_from_json(text.error()));
  return std::move(*text);
}

Result<json::Value> analysis_index_to_value(const AnalysisIndex& index) {
  auto value = json::write_checked(json_records::analysis_index_record(), index);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
