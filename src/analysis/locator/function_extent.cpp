#include "analysis/locator/function_extent.h"

#include <algorithm>
#include <optional>
#include <string>

#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/locator_loader.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view extent_next_action =
    "Compare the answered function with the source build's (analyze disassemble on both builds); "
    "if it is another function, anchor a longer window or a reference unique to it";

bool plainly_differ(std::uint64_t a, std::uint64_t b, std::uint64_t slack) {
  const std::uint64_t small = std::min(a, b), large = std::max(a, b);
  return large > small * extent_ratio_limit && large - small > slack;
}

Result<std::optional<FunctionExtent>> extent_at(const AnalysisImage& input, std::uint32_t rva) {
  const PdataFunction* f = containing_function(input, rva);
  if (f == nullptr) return std::optional<FunctionExtent>();
  LocatorTimings timings;
  FunctionDecodeMemo decodes(false, timings);
  const auto decoded = decodes.function(input, *f);
  if (!*decoded) return fail((*decoded).error());
  return std::optional<FunctionExtent>(FunctionExtent{f->begin, f->end, (*decoded)->instructions.size()});
}

std::string extent_text(const FunctionExtent& e) {
  return "[" + rva_text(e.begin) + ", " + rva_text(e.end) + ") " + std::to_string(e.end - e.begin) +
         " bytes, " + std::to_string(e.instructions) + " instructions";
}

}  // namespace

bool extents_plainly_differ(const FunctionExtent& a, const FunctionExtent& b) {
  return plainly_differ(a.end - a.begin, b.end - b.begin, extent_slack_bytes) ||
         plainly_differ(a.instructions, b.instructions, extent_slack_instructions);
}

Result<void> check_function_extent(const AnalysisImage& source, std::uint32_t source_rva,
                                   const AnalysisImage& target, LocatorResolution& resolution) {
  if (!resolution.complete || !resolution.value) return {};
  KELBRIN_TRY(std::optional<FunctionExtent> before, extent_at(source, source_rva));
  if (!before) return {};
  KELBRIN_TRY(std::optional<FunctionExtent> after, extent_at(target, resolution.value->rva));
  if (!after || !extents_plainly_differ(*before, *after)) return {};
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(
      function_extent_mismatch, step,
      "the answer lies in a function that plainly differs from the source build's: source " +
          extent_text(*before) + ", target " + extent_text(*after),
      {RvaRange{after->begin, after->end}});
  issue.next_action = std::string(extent_next_action);
  resolution.issues.push_back(std::move(issue));
  resolution.complete = false;
  resolution.value.reset();
  return {};
}

}  // namespace kelbrin::analysis
