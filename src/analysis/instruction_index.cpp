#include "analysis/instruction_index.h"

#include <algorithm>

#include "analysis/address_map.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/input_integrity.h"
#include "analysis/x86_decoder.h"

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

json::Value optional_u32(const std::optional<std::uint32_t>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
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

json::Value analysis_issue_to_value(const AnalysisIssue& issue) {
  return json::make_object({
      {"code", issue.code},
      {"step", issue.step},
      {"reason", issue.reason},
      {"ranges", rva_ranges_to_value(issue.ranges)},
      {"nextAction", issue.next_action},
  });
}

json::Value analysis_index_to_value(const AnalysisIndex& index) {
  json::Array functions;
  functions.reserve(index.functions.size());
  for (const PdataFunction& f : index.functions) {
    functions.push_back(
        json::make_object({{"begin", f.begin}, {"end", f.end}, {"unwind", f.unwind}}));
  }
  json::Array instructions;
  instructions.reserve(index.instructions.size());
  for (const IndexInstruction& i : index.instructions) {
    instructions.push_back(json::make_object({
        {"rva", i.rva},
        {"function", i.function},
        {"code", i.code},
        {"memoryRva", optional_u32(i.memory_rva)},
        {"branchRva", optional_u32(i.branch_rva)},
    }));
  }
  json::Array issues;
  issues.reserve(index.issues.size());
  for (const AnalysisIssue& issue : index.issues) issues.push_back(analysis_issue_to_value(issue));
  return json::make_object({
      {"schema", analysis_index_schema},
      {"identity", build_identity_to_value(index.identity)},
      {"moduleIdentity", module_identity_to_value(index.module_identity)},
      {"inputClosure", input_closure_to_value(index.input_closure)},
      {"functions", json::Value(std::move(functions))},
      {"instructions", json::Value(std::move(instructions))},
      {"gaps", rva_ranges_to_value(index.gaps)},
      {"truncated", index.truncated},
      {"complete", index.complete},
      {"issues", json::Value(std::move(issues))},
  });
}

}  // namespace kelbrin::analysis
