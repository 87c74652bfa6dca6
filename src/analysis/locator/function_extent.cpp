#include "analysis/locator/function_extent.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view extent_next_action =
    "Compare the answered function with the source build's (analyze disassemble on both builds). If it is "
    "another function, anchor a longer window or a reference unique to it. If it is the same function and only "
    "its size changed (code inlined into it or out of it, another compiler or its options), anchor the value in "
    "a function whose size did not change: one that reads the same value (analyze xrefs or analyze disassemble "
    "find it), or the callee that holds the code now; else answer the method with an external step. Save the "
    "recipe and migrate that revision.";

bool plainly_differ(std::uint64_t a, std::uint64_t b, std::uint64_t slack) {
  const std::uint64_t small = std::min(a, b), large = std::max(a, b);
  return large > small * extent_ratio_limit && large - small > slack;
}

Result<std::optional<FunctionExtent>> extent_at(const AnalysisImage& input, std::uint32_t rva,
                                                FunctionExtentMemo* memo) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr) return std::optional<FunctionExtent>();
  const std::pair<const AnalysisImage*, std::uint32_t> key{&input, f->begin};
  if (memo != nullptr) {
    if (const auto found = memo->measured.find(key); found != memo->measured.end()) {
      return std::optional<FunctionExtent>(found->second);
    }
  }
  LocatorTimings timings;
  FunctionDecodeMemo decodes(false, timings);
  const auto decoded = decodes.function(input, *f);
  if (!*decoded) return fail((*decoded).error());
  const FunctionExtent extent{f->begin, f->end, (*decoded)->instructions.size()};
  if (memo != nullptr) memo->measured.emplace(key, extent);
  return std::optional<FunctionExtent>(extent);
}

// Branch targets of the walk that keep a function going: any but a call's.
bool continues_function(const DecodedInstruction& d) {
  return d.branch_rva.has_value() && d.mnemonic != "Call";
}

std::string extent_text(const FunctionExtent& e) {
  return "[" + rva_text(e.begin) + ", " + rva_text(e.end) + ") " + std::to_string(e.end - e.begin) +
         " bytes, " + std::to_string(e.instructions) + " instructions";
}

// How the target function's measures moved from the source's: "shrank"
// or "grew", each by its bytes and instructions.
std::string change_text(const FunctionExtent& before, const FunctionExtent& after) {
  const std::uint64_t bytes_before = before.end - before.begin, bytes_after = after.end - after.begin;
  auto moved = [](std::uint64_t from, std::uint64_t to, std::string_view unit) {
    if (from == to) return "kept its " + std::to_string(from) + " " + std::string(unit);
    return std::string(to < from ? "shrank from " : "grew from ") + std::to_string(from) + " to " +
           std::to_string(to) + " " + std::string(unit);
  };
  return "the function " + moved(bytes_before, bytes_after, "bytes") + " and " +
         moved(before.instructions, after.instructions, "instructions");
}

void mark_mismatch(const FunctionExtent& before, const FunctionExtent& after, std::string_view what,
                   LocatorResolution& resolution) {
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue =
      new_locator_issue(function_extent_mismatch, step,
                        std::string(what) + " plainly differs from the source build's: source " +
                            extent_text(before) + ", target " + extent_text(after) + "; " +
                            change_text(before, after),
                        {RvaRange{after.begin, after.end}});
  issue.next_action = std::string(extent_next_action);
  resolution.issues.push_back(std::move(issue));
  resolution.complete = false;
  resolution.value.reset();
}

bool answers_branch_target(const LocatorMethod& method) {
  if (method.steps.empty()) return false;
  const auto* extract = std::get_if<ExtractStep>(&method.steps.back());
  return extract != nullptr && extract->operand == "branch";
}

}  // namespace

Result<std::optional<FunctionExtent>> walked_function_extent(const AnalysisImage& input,
                                                             std::uint32_t start) {
  const AnalysisSection* section = containing_section(input, start);
  if (section == nullptr || !section->executable) return std::optional<FunctionExtent>();
  const auto known = std::ranges::find_if(
      section->known_ranges, [&](const RvaRange& r) { return r.start <= start && start < r.end; });
  if (known == section->known_ranges.end()) return std::optional<FunctionExtent>();
  std::uint64_t end =
      std::min<std::uint64_t>(known->end, std::uint64_t{start} + max_walked_function_bytes);
  for (const PdataFunction& f : input.pdata_functions) {
    if (f.begin > start && f.begin < end) end = f.begin;
  }
  KELBRIN_TRY(const Bytes bytes,
              read_rva_range(input, start, static_cast<std::uint32_t>(end - start)));
  KELBRIN_TRY(const auto decoded,
              decode_instruction_prefix(bytes, start, max_walked_function_bytes));
  FunctionExtent extent{start, start, 0};
  std::uint64_t reach = start;  // the farthest branch target inside the walk so far
  for (const DecodedInstruction& d : decoded.instructions) {
    ++extent.instructions;
    extent.end = d.rva + d.length;
    if (continues_function(d) && *d.branch_rva > d.rva && *d.branch_rva < end) {
      reach = std::max<std::uint64_t>(reach, *d.branch_rva);
    }
    if (d.terminator && reach < extent.end) break;
  }
  return std::optional<FunctionExtent>(extent);
}

bool extents_plainly_differ(const FunctionExtent& a, const FunctionExtent& b) {
  return plainly_differ(a.end - a.begin, b.end - b.begin, extent_slack_bytes) ||
         plainly_differ(a.instructions, b.instructions, extent_slack_instructions);
}

Result<void> check_function_extent(const AnalysisImage& source, std::uint32_t source_rva,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo) {
  if (!resolution.complete || !resolution.value) return {};
  KELBRIN_TRY(std::optional<FunctionExtent> before, extent_at(source, source_rva, memo));
  if (!before) return {};
  KELBRIN_TRY(std::optional<FunctionExtent> after, extent_at(target, resolution.value->rva, memo));
  if (!after || !extents_plainly_differ(*before, *after)) return {};
  mark_mismatch(*before, *after, "the answer lies in a function that", resolution);
  return {};
}

Result<void> check_function_extent(const AnalysisImage& source, const LocatorMethod& method,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo) {
  if (!resolution.complete || !resolution.value || !method.source || !method.source->rva) return {};
  if (!answers_branch_target(method)) {
    return check_function_extent(source, *method.source->rva, target, resolution, memo);
  }
  // The answer is the function a call or jump reaches: measure that
  // function on both builds, not the one the branch was found in.
  if (!method.source->value) return {};
  const Result<std::uint32_t> source_rva = rva_from_text(*method.source->value);
  const Result<std::uint32_t> target_rva = rva_from_text(resolution.value->value);
  if (!source_rva || !target_rva) return {};
  std::optional<FunctionExtent> before, after;
  if (containing_function(source, *source_rva) != nullptr &&
      containing_function(target, *target_rva) != nullptr) {
    KELBRIN_TRY(before, extent_at(source, *source_rva, memo));
    KELBRIN_TRY(after, extent_at(target, *target_rva, memo));
  } else {
    KELBRIN_TRY(before, walked_function_extent(source, *source_rva));
    KELBRIN_TRY(after, walked_function_extent(target, *target_rva));
  }
  if (!before || !after || !extents_plainly_differ(*before, *after)) return {};
  mark_mismatch(*before, *after, "the branch target is a function that", resolution);
  return {};
}

}  // namespace kelbrin::analysis
